/*
 * Tests how vault::VaultFile is written and read through selkwarden_record. Writing produces
 * compact text with keys in field order. Reading accepts unknown keys at any level and array
 * forms, and gives revision the value 0 when it is left out. Errors state which field failed and
 * at what position, for duplicates, out-of-range or fractional u32 values, missing fields and
 * short arrays. file_with builds the full file text around a version and a tail, so that single
 * parts can be swapped out.
 */
#include <gtest/gtest.h>

#include <string>

#include "selkwarden_core/vault_file.hpp"

namespace {

using namespace selkwarden_core;
using vault::VaultFile;

// The same KDF header text is used by every full file built here.
const std::string kdf = R"({"algo":"argon2id","m_cost":65536,"t_cost":3,"p_cost":4,"salt":"S=="})";
// One nonce and ct pair serves as both wrapped_key and vault.
const std::string blob = R"({"nonce":"N","ct":"C"})";

// The version is taken as text so that rows can splice in -1, 1.5 or an out-of-range number. The
// tail goes before the final brace. Example: {"format":"selkwarden","version": is 33 bytes, so the
// version's last digit sets the error column: -1 gives 35.
std::string file_with(std::string_view version, std::string_view tail) {
    return R"({"format":"selkwarden","version":)" + std::string(version) + R"(,"kdf":)" + kdf +
           R"(,"wrapped_key":)" + blob + R"(,"vault":)" + blob + std::string(tail) + "}";
}

std::string outcome(std::string_view text) {
    auto result = selkwarden_record::read_text<VaultFile>(text);
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

TEST(VaultFileRecord, WrittenCompactInTableOrder) {
    // Built positionally; revision is 7, and the text written must match file_with exactly, with
    // no spaces.
    VaultFile file{"selkwarden", 1, {"argon2id", 65536, 3, 4, "S=="}, {"N", "C"}, {"N", "C"}, 7};
    EXPECT_EQ(selkwarden_record::write(file), file_with("1", R"(,"revision":7)"));
}

TEST(VaultFileRecord, Reading) {
    // The text every successful row must write back, which includes revision 0.
    const std::string written = "OK " + file_with("1", R"(,"revision":0)");
    const struct {
        std::string_view name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"without revision", file_with("1", ""), written},
        {"extra keys at every level",
         R"({"x":1,"format":"selkwarden","version":1,"kdf":{"algo":"argon2id","m_cost":65536,)"
         R"("t_cost":3,"p_cost":4,"salt":"S==","pepper":[]},"wrapped_key":{"nonce":"N",)"
         R"("ct":"C","tag":null},"vault":{"nonce":"N","ct":"C"},"y":{}} )",
         written},
        {"array forms, revision left off",
         R"(["selkwarden",1,["argon2id",65536,3,4,"S=="],["N","C"],{"nonce":"N","ct":"C"}])",
         written},
        {"revision twice", file_with("1", R"(,"revision":1,"revision":1)"),
         "ERR duplicate field `revision` at line 1 column 202"},
        {"version -1", file_with("-1", ""),
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 35"},
        {"version 1.5", file_with("1.5", ""),
         "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 36"},
        {"version above u32", file_with("4294967296", ""),
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
        {"kdf missing", R"({"format":"selkwarden","version":1})",
         "ERR missing field `kdf` at line 1 column 35"},
        {"salt missing", R"({"kdf":{"algo":"a","m_cost":1,"t_cost":1,"p_cost":1}})",
         "ERR missing field `salt` at line 1 column 52"},
        {"kdf array short", R"({"kdf":["a",1,1,1]})",
         "ERR invalid length 4, expected struct KdfHeader with 5 elements at line 1 column 18"},
        {"cost negative", R"({"kdf":["a",1,-1,1,"s"]})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 16"},
        {"text after the object", file_with("1", "") + " x",
         "ERR trailing characters at line 1 column 181"},
        {"not an object", R"("selkwarden")",
         R"(ERR invalid type: string "selkwarden", expected struct VaultFile at line 1 column 12)"},
    };
    // c.name labels a mismatched row.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input), c.expected) << c.name;
}

}  // namespace
