/*
 * Tests for Vault: creating it, serializing it to file text, unlocking it back, and the order in
 * which unlock checks a file and which error it reports. The helpers build vaults at small
 * key-derivation costs so each test runs fast. They also craft files by hand from the format, with
 * a fixed salt and a chosen data-key size. Random requests are made to fail through
 * random::ScopedSource. The tests pin down that serialize raises the revision on every call, that
 * a master-password change keeps the data key, and that failed operations leave the vault as it
 * was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "selkwarden_core/base64.hpp"
#include "selkwarden_core/random.hpp"
#include "selkwarden_core/vault.hpp"
#include "selkwarden_core/vault_file.hpp"
#include "test_support.hpp"

namespace selkwarden_core::vault {
namespace {

using Json = nlohmann::ordered_json;
using testing::bytes_of;

// Tiny costs keep key derivation cheap. The file records them, so a vault created with them is
// unlocked with them and written again with them.
constexpr KdfParams small{8, 1, 1};
constexpr std::string_view password = "correct horse battery";

model::Item entry(std::string id, std::string title) {
    model::Item item;
    item.id = std::move(id);
    item.title = std::move(title);
    return item;
}

Json parsed(const std::string& text) {
    return Json::parse(text);
}

// Each call raises the vault's revision, so every use of this helper counts towards the numbers
// the tests expect. On failure the test is marked failed and the empty text is returned.
std::string serialized(Vault& vault) {
    auto text = vault.serialize();
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

// A new vault at the small costs, still at revision 0 until its first serialize.
Vault small_vault() {
    auto vault = Vault::create(password, small);
    EXPECT_TRUE(vault.has_value());
    return std::move(*vault);
}

// A random source that fails from the `fail_at`-th request on (counting from 1).
random::Source failing_from(int fail_at) {
    // The counter is shared, so copies of the returned function count together. With fail_at 2,
    // the first request reaches the system source, and the second and every later one return
    // false.
    auto calls = std::make_shared<int>(0);
    return [calls, fail_at](std::span<std::uint8_t> out) {
        if (++*calls >= fail_at)
            return false;
        return random::system_source(out);
    };
}

// Builds a vault file by hand from the format, with any contents and data key.
std::string crafted_file(std::string_view contents, std::size_t data_key_size,
                         const KdfParams& params = small) {
    // The salt has the 16 bytes that unlock insists on. Costs other than `small` must be ones
    // derive_key accepts, or `master` is empty.
    const std::vector<std::uint8_t> salt(16, 0x5a);
    auto master = crypto::derive_key(password, salt, params);
    EXPECT_TRUE(master.has_value());
    const std::vector<std::uint8_t> data_key(data_key_size, 0x33);
    auto wrapped = crypto::encrypt(master->bytes(), data_key);
    // The contents are always sealed under 32 bytes of 0x33. That matches the wrapped data key
    // only when data_key_size is 32; other sizes show how unlock treats a data key of the wrong
    // length.
    auto sealed = crypto::encrypt(std::vector<std::uint8_t>(32, 0x33), bytes_of(contents));
    EXPECT_TRUE(wrapped && sealed);
    // The keys follow the writer's order. Revision 7 shows that unlock takes the revision from the
    // file.
    Json file = {
        {"format", "selkwarden"},
        {"version", 1},
        {"kdf",
         {{"algo", "argon2id"},
          {"m_cost", params.m_cost},
          {"t_cost", params.t_cost},
          {"p_cost", params.p_cost},
          {"salt", encode_b64(salt)}}},
        {"wrapped_key", {{"nonce", encode_b64(wrapped->nonce)}, {"ct", encode_b64(wrapped->ct)}}},
        {"vault", {{"nonce", encode_b64(sealed->nonce)}, {"ct", encode_b64(sealed->ct)}}},
        {"revision", 7}};
    return file.dump();
}

// Pins the default costs and the exact shape of the text that the first serialize writes.
TEST(Vault, NewVaultWithDefaultCostsRoundTrips) {
    auto created = Vault::create(password);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->revision(), 0u);
    EXPECT_EQ(created->kdf_params(), (KdfParams{65536, 3, 4}));

    const std::string first = serialized(*created);
    EXPECT_EQ(created->revision(), 1u);
    // Compact, keys in order, every byte string at its length.
    EXPECT_EQ(first.find_first_of(" \n\t\r"), std::string::npos);
    EXPECT_TRUE(
        first.starts_with("{\"format\":\"selkwarden\",\"version\":1,\"kdf\":{\"algo\":"
                          "\"argon2id\",\"m_cost\":65536,\"t_cost\":3,\"p_cost\":4,"
                          "\"salt\":\""));
    EXPECT_TRUE(first.ends_with(",\"revision\":1}"));
    const Json file = parsed(first);
    const std::string salt = file["kdf"]["salt"];
    // 24 base64 characters ending in "==" decode to 16 bytes, the salt size.
    EXPECT_EQ(salt.size(), 24u);
    EXPECT_TRUE(salt.ends_with("=="));
    // 32 characters are a 24-byte nonce. 64 characters are 48 bytes, 16 more than the 32-byte data
    // key they wrap.
    EXPECT_EQ(file["wrapped_key"]["nonce"].get<std::string>().size(), 32u);
    EXPECT_EQ(file["wrapped_key"]["ct"].get<std::string>().size(), 64u);
    // ordered_json keeps the file's key order, so this reads the first two keys of "vault" as they
    // were written.
    EXPECT_EQ(std::vector<std::string>({"nonce", "ct"}),
              (std::vector<std::string>{file["vault"].begin().key(),
                                        std::next(file["vault"].begin()).key()}));

    auto opened = Vault::unlock(first, password);
    ASSERT_TRUE(opened.has_value()) << opened.error().display_text();
    EXPECT_EQ(opened->revision(), 1u);
    EXPECT_EQ(opened->data(), VaultData{});
    EXPECT_EQ(opened->kdf_params(), (KdfParams{65536, 3, 4}));

    // A second serialize reuses the salt and the wrapped key, but seals the contents under a fresh
    // nonce.
    const Json second = parsed(serialized(*opened));
    EXPECT_EQ(second["revision"], 2);
    EXPECT_EQ(second["kdf"], file["kdf"]);
    EXPECT_EQ(second["wrapped_key"], file["wrapped_key"]);
    EXPECT_NE(second["vault"]["nonce"], file["vault"]["nonce"]);

    // A password off by one letter gives the same error as a damaged file.
    auto wrong = Vault::unlock(first, "correct horse batterY");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), VaultError::wrong_password_or_corrupt());
}

TEST(Vault, ContentsSurviveSerializeAndUnlockWithTheFileCosts) {
    Vault vault = small_vault();
    // The quote, non-ASCII letter and newline in the title must survive escaping and unescaping.
    model::Item item = entry("", "Bank \"ä\"\n");
    item.note = "PIN 1234";
    item.login.emplace().username = "anna";
    item.login->password = "hunter2";
    ASSERT_TRUE(vault.add_item(item, 42).has_value());
    // Folders arrive through merge_from, not add_item, so both paths of changing the contents are
    // covered.
    vault.merge_from(VaultData{.items = {}, .folders = {"Work"}});

    auto opened = Vault::unlock(serialized(vault), password);
    ASSERT_TRUE(opened.has_value()) << opened.error().display_text();
    EXPECT_EQ(opened->data(), vault.data());
    EXPECT_EQ(opened->kdf_params(), small);
    // The file's costs, not the defaults, are written again.
    EXPECT_EQ(parsed(serialized(*opened))["kdf"]["m_cost"], 8);
}

TEST(Vault, ContentsWhoseEscapesOutgrowTheWritersRoomSurvive) {
    // Escaped control characters take six bytes where the writer reserved one; some of these
    // lengths leave less room than a tag after the text.
    for (std::size_t escapes = 0; escapes <= 100; ++escapes) {
        Vault vault = small_vault();
        model::Item item = entry("", "t");
        item.note = std::string(escapes, '\x01');
        ASSERT_TRUE(vault.add_item(item, 1).has_value());
        auto opened = Vault::unlock(serialized(vault), password);
        ASSERT_TRUE(opened.has_value()) << escapes << ": " << opened.error().display_text();
        EXPECT_EQ(opened->data(), vault.data()) << escapes;
    }
}

// Reading the text as a VaultFile and writing it back must give the same bytes, so serialize
// produces exactly the record writer's form.
TEST(Vault, FileTextIsTheRecordWritersCompactForm) {
    Vault vault = small_vault();
    ASSERT_TRUE(vault.add_item(entry("", "x"), 1).has_value());
    const std::string text = serialized(vault);
    auto file = selkwarden_record::read_text<VaultFile>(text);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(selkwarden_record::write(*file), text);
    EXPECT_EQ(file->revision, 1u);
}

// A file built outside Vault opens, and its contents and revision 7 are taken from it.
TEST(Vault, HandCraftedFileOpens) {
    auto opened = Vault::unlock(crafted_file(R"({"items":[],"folders":["a"]})", 32), password);
    ASSERT_TRUE(opened.has_value()) << opened.error().display_text();
    EXPECT_EQ(opened->data().folders, std::vector<std::string>{"a"});
    EXPECT_EQ(opened->revision(), 7u);
}

TEST(Vault, CraftedFilesThatOpenButAreNotAVault) {
    struct Case {
        const char* name;
        std::string text;
        VaultError::Kind kind;
    };
    // The wrapped key decrypts in every case. Wrong key lengths are reported like a wrong
    // password. Contents that decrypt but are not exactly one JSON value of the vault's shape are
    // Serialization errors.
    const Case cases[] = {
        {"data key of 31 bytes", crafted_file("{}", 31), VaultError::Kind::WrongPasswordOrCorrupt},
        {"data key of 33 bytes", crafted_file("{}", 33), VaultError::Kind::WrongPasswordOrCorrupt},
        {"contents not JSON", crafted_file("not json", 32), VaultError::Kind::Serialization},
        {"contents of wrong shape", crafted_file(R"({"items":{}})", 32),
         VaultError::Kind::Serialization},
        {"contents with a second value", crafted_file("{} {}", 32),
         VaultError::Kind::Serialization},
    };
    for (const auto& c : cases) {
        auto opened = Vault::unlock(c.text, password);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
    }
    // Trailing white space after the contents is fine.
    EXPECT_TRUE(Vault::unlock(crafted_file("{} \n", 32), password).has_value());
}

// Each case changes a valid small-cost file; several change two things to show which check
// comes first.
struct Mutation {
    const char* name;
    // Applied to a copy of the valid file before unlocking.
    std::function<void(Json&)> change;
    std::optional<VaultError> error;  // nullopt: the file still opens
};

// Valid base64 of the given number of bytes, to give a field the wrong length without an encoding
// error.
std::string b64_of_size(std::size_t size) {
    return encode_b64(std::vector<std::uint8_t>(size, 1));
}

// The paired cases fix the order of the checks: format and version, then salt, then costs, then
// the wrapped nonce, the wrapped key, and last the contents. Errors come from the first check that
// fails.
TEST(Vault, UnlockChecksInOrder) {
    Vault vault = small_vault();
    const Json valid = parsed(serialized(vault));
    const auto b64 = VaultError::encoding("base64");
    const auto wrong = VaultError::wrong_password_or_corrupt();
    // Swapping the first character between 'A' and 'B' keeps the text valid base64 but changes the
    // ciphertext, so decryption, not decoding, fails.
    const auto flip_first = [](Json& blob) {
        std::string ct = blob["ct"];
        ct[0] = ct[0] == 'A' ? 'B' : 'A';
        blob["ct"] = ct;
    };

    const std::vector<Mutation> cases = {
        {"format case differs", [](Json& f) { f["format"] = "Selkwarden"; },
         VaultError::unsupported_format()},
        {"version 2", [](Json& f) { f["version"] = 2; }, VaultError::unsupported_format()},
        {"version 0", [](Json& f) { f["version"] = 0; }, VaultError::unsupported_format()},
        {"bad format before bad salt",
         [](Json& f) {
             // Both the format and the salt are bad; the format error wins.
             f["format"] = "x";
             f["kdf"]["salt"] = "!";
         },
         VaultError::unsupported_format()},
        {"salt not base64", [](Json& f) { f["kdf"]["salt"] = "AAB="; }, b64},
        {"salt of 15 bytes", [](Json& f) { f["kdf"]["salt"] = b64_of_size(15); },
         VaultError::expected_bytes(16)},
        {"salt checked before costs",
         [](Json& f) {
             // A salt of the wrong length is reported before a cost that would be refused.
             f["kdf"]["salt"] = b64_of_size(17);
             f["kdf"]["m_cost"] = 7;
         },
         VaultError::expected_bytes(16)},
        {"costs refused", [](Json& f) { f["kdf"]["m_cost"] = 7; },
         VaultError::crypto("memory cost is too small")},
        {"costs above bound", [](Json& f) { f["kdf"]["m_cost"] = 4294967295u; },
         VaultError::crypto("memory cost is too large")},
        {"costs checked before wrapped nonce",
         [](Json& f) {
             // A zero time cost is reported before a wrapped nonce of the wrong length.
             f["kdf"]["t_cost"] = 0;
             f["wrapped_key"]["nonce"] = b64_of_size(23);
         },
         VaultError::crypto("time cost is too small")},
        {"wrapped nonce not base64", [](Json& f) { f["wrapped_key"]["nonce"] = "A A="; }, b64},
        {"wrapped nonce of 23 bytes", [](Json& f) { f["wrapped_key"]["nonce"] = b64_of_size(23); },
         VaultError::expected_bytes(24)},
        {"wrapped ct not base64", [](Json& f) { f["wrapped_key"]["ct"] = "AAA"; }, b64},
        {"wrapped ct changed", [&](Json& f) { flip_first(f["wrapped_key"]); }, wrong},
        {"wrapped ct empty", [](Json& f) { f["wrapped_key"]["ct"] = ""; }, wrong},
        {"wrapped key checked before contents nonce",
         [&](Json& f) {
             // A broken wrapped key is reported before a contents nonce that is not even base64.
             flip_first(f["wrapped_key"]);
             f["vault"]["nonce"] = "-";
         },
         wrong},
        {"contents nonce not base64", [](Json& f) { f["vault"]["nonce"] = "AA_A"; }, b64},
        {"contents nonce of 23 bytes", [](Json& f) { f["vault"]["nonce"] = b64_of_size(23); },
         wrong},
        {"contents ct not base64", [](Json& f) { f["vault"]["ct"] = "AAAA===="; }, b64},
        {"contents ct changed", [&](Json& f) { flip_first(f["vault"]); }, wrong},
        {"salt changed", [](Json& f) { f["kdf"]["salt"] = b64_of_size(16); }, wrong},
        {"costs changed", [](Json& f) { f["kdf"]["t_cost"] = 2; }, wrong},
        {"version -1", [](Json& f) { f["version"] = -1; }, VaultError::serialization("")},
        {"any algo", [](Json& f) { f["kdf"]["algo"] = "scrypt"; }, std::nullopt},
        {"extra keys at every level",
         [](Json& f) {
             // Unknown keys are ignored at every level, including nested values.
             f["extra"] = Json::array({1, {{"a", nullptr}}});
             f["kdf"]["extra"] = 1;
             f["wrapped_key"]["extra"] = "x";
             f["vault"]["extra"] = false;
         },
         std::nullopt},
        {"no revision", [](Json& f) { f.erase("revision"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        Json file = valid;
        c.change(file);
        auto opened = Vault::unlock(file.dump(), password);
        if (!c.error) {
            EXPECT_TRUE(opened.has_value()) << c.name << ": " << opened.error().display_text();
            continue;
        }
        ASSERT_FALSE(opened.has_value()) << c.name;
        // Serialization errors are compared only by kind, since their payload is the reader's own
        // message.
        if (c.error->kind() == VaultError::Kind::Serialization) {
            EXPECT_EQ(opened.error().kind(), VaultError::Kind::Serialization) << c.name;
        } else {
            EXPECT_EQ(opened.error(), *c.error) << c.name << ": " << opened.error().display_text();
        }
    }
}

TEST(Vault, UnreadableFileTextsAreSerializationErrors) {
    Vault vault = small_vault();
    const std::string valid = serialized(vault);
    std::string doubled = valid;
    // Inserted before the closing brace, this gives the file a second "revision" key.
    doubled.insert(doubled.size() - 1, ",\"revision\":3");
    std::string fraction = valid;
    // 11 is the length of "\"version\":1", the text being replaced.
    fraction.replace(fraction.find("\"version\":1"), 11, "\"version\":1.5");
    const std::string texts[] = {
        "",          "not json", "[]",     "{}",
        valid + "x", doubled,    fraction, R"({"format":"selkwarden","version":1})"};
    for (const auto& text : texts) {
        auto opened = Vault::unlock(text, password);
        ASSERT_FALSE(opened.has_value()) << text;
        EXPECT_EQ(opened.error().kind(), VaultError::Kind::Serialization) << text;
        EXPECT_TRUE(opened.error().display_text().starts_with("Serialisierungsfehler: ")) << text;
    }
    // The duplicate-field message names the key and its place in the text.
    EXPECT_TRUE(Vault::unlock(doubled, password)
                    .error()
                    .payload()
                    .starts_with("duplicate field `revision` at line 1 column "));
}

// A file may be written as an array of its values in field order, surrounded by white space.
// Without a revision it opens at 0.
TEST(Vault, FileInArrayFormAndWithSpaceAroundOpens) {
    Vault vault = small_vault();
    const Json file = parsed(serialized(vault));
    Json array = Json::array();
    for (const auto& [key, value] : file.items()) {
        if (key == "revision")
            continue;  // may be left off
        array.push_back(value);
    }
    auto opened = Vault::unlock(" \n" + array.dump() + "\r\n\t ", password);
    ASSERT_TRUE(opened.has_value()) << opened.error().display_text();
    EXPECT_EQ(opened->revision(), 0u);
    EXPECT_EQ(parsed(serialized(*opened))["revision"], 1);
}

// The revision is raised before sealing. A failed serialize still moves it to 1, so the next
// successful one writes 2.
TEST(Vault, SerializeRaisesRevisionEvenWhenSealingFails) {
    Vault vault = small_vault();
    {
        random::ScopedSource failing([](std::span<std::uint8_t>) { return false; });
        auto text = vault.serialize();
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), VaultError::random_unavailable());
    }
    EXPECT_EQ(vault.revision(), 1u);
    EXPECT_EQ(parsed(serialized(vault))["revision"], 2);
}

TEST(Vault, CreateFailsWhenAnyRandomRequestFails) {
    // Requests in order: salt, data key, nonce of the sealed data key.
    for (int fail_at : {1, 2, 3}) {
        // Fails from the fail_at-th request onward.
        random::ScopedSource failing(failing_from(fail_at));
        auto vault = Vault::create(password, small);
        ASSERT_FALSE(vault.has_value()) << fail_at;
        EXPECT_EQ(vault.error(), VaultError::random_unavailable());
    }
}

TEST(Vault, CreateWithRefusedCostsFails) {
    auto vault = Vault::create(password, KdfParams{65536, 0, 4});
    ASSERT_FALSE(vault.has_value());
    // The display text is a fixed prefix followed by the crypto library's message.
    EXPECT_EQ(vault.error().display_text(), "Krypto-Fehler: time cost is too small");
}

// The core puts no rule on the password, not even that it be non-empty.
TEST(Vault, EmptyPasswordIsAcceptedByTheCore) {
    auto vault = Vault::create("", small);
    ASSERT_TRUE(vault.has_value());
    EXPECT_TRUE(Vault::unlock(serialized(*vault), "").has_value());
}

TEST(Vault, ChangeMasterPasswordKeepsDataKeyAndContents) {
    Vault vault = small_vault();
    ASSERT_TRUE(vault.add_item(entry("x", "t"), 1).has_value());
    const std::string before = serialized(vault);

    ASSERT_TRUE(vault.change_master_password("new password").has_value());
    // Changing the password leaves the revision alone; only serialize raises it.
    EXPECT_EQ(vault.revision(), 1u);
    const std::string after = serialized(vault);
    EXPECT_EQ(vault.revision(), 2u);

    auto with_new = Vault::unlock(after, "new password");
    ASSERT_TRUE(with_new.has_value());
    EXPECT_EQ(with_new->data(), vault.data());
    EXPECT_EQ(with_new->kdf_params(), small);
    EXPECT_EQ(Vault::unlock(after, password).error(), VaultError::wrong_password_or_corrupt());
    // Until the new text is written the old one still opens with the old password.
    EXPECT_TRUE(Vault::unlock(before, password).has_value());

    Json old_file = parsed(before);
    const Json new_file = parsed(after);
    EXPECT_NE(old_file["kdf"]["salt"], new_file["kdf"]["salt"]);
    EXPECT_NE(old_file["wrapped_key"], new_file["wrapped_key"]);
    // Same data key: the new contents open under the old wrapped key.
    old_file["vault"] = new_file["vault"];
    auto spliced = Vault::unlock(old_file.dump(), password);
    ASSERT_TRUE(spliced.has_value());
    EXPECT_EQ(spliced->data(), vault.data());
}

TEST(Vault, FailedChangeOfMasterPasswordLeavesVaultUnchanged) {
    // Requests in order: salt, nonce of the sealed data key.
    for (int fail_at : {1, 2}) {
        Vault vault = small_vault();
        // Taken after a first serialize, so the comparison below sees the key fields as a
        // successful write leaves them.
        const Json before = parsed(serialized(vault));
        {
            random::ScopedSource failing(failing_from(fail_at));
            auto changed = vault.change_master_password("new password");
            ASSERT_FALSE(changed.has_value());
            EXPECT_EQ(changed.error(), VaultError::random_unavailable());
        }
        // After the failure the vault still writes its old salt and wrapped key, and opens with
        // the old password.
        const std::string text = serialized(vault);
        const Json after = parsed(text);
        EXPECT_EQ(after["kdf"], before["kdf"]);
        EXPECT_EQ(after["wrapped_key"], before["wrapped_key"]);
        EXPECT_TRUE(Vault::unlock(text, password).has_value());
    }
}

TEST(Vault, MovedVaultKeepsWorking) {
    Vault first = small_vault();
    ASSERT_TRUE(first.add_item(entry("x", "t"), 1).has_value());
    // Covers both move construction and move assignment over a live vault.
    Vault second = std::move(first);
    Vault third = small_vault();
    third = std::move(second);
    auto opened = Vault::unlock(serialized(third), password);
    ASSERT_TRUE(opened.has_value());
    EXPECT_NE(opened->get_item("x"), nullptr);
}

}  // namespace
}  // namespace selkwarden_core::vault
