/*
 * Drives the entry commands through TestApp::call with JSON argument strings and checks each
 * answer as exact JSON text or exact error text. The fixture opens a cheap vault before every
 * test. set_time fixes the clock that timestamps and TOTP codes read, and file_revision counts
 * writes of the vault file. open_vault_with instead writes a vault file directly and unlocks it,
 * so that entries can share an id.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "selkwarden_core/vault.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using testing::TestApp;
using Json = nlohmann::ordered_json;

// Builds the failed answer a command gives, so whole answers, error text included, can be compared
// with EXPECT_EQ.
CommandAnswer error(std::string text) {
    return std::unexpected(std::move(text));
}
const CommandAnswer null_answer("null");

// RFC 4226's key "12345678901234567890"; 6-digit codes of counters 1 and 2.
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// On an error answer this records a failure and returns an empty Json rather than trying to parse
// the error text.
Json parsed(const CommandAnswer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
}

std::string save_arguments(const Json& item) {
    return Json{{"item", item}}.dump();
}
std::string id_arguments(std::string_view id) {
    return Json{{"id", id}}.dump();
}

class EntryCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { app.open_cheap_vault(); }

    // Returns the id that save_item answers with, a JSON string. On failure the test is marked
    // failed and the empty string comes back.
    std::string save(const Json& item) {
        auto answer = app.call("save_item", save_arguments(item));
        EXPECT_TRUE(answer) << answer.error();
        return answer ? Json::parse(*answer).get<std::string>() : "";
    }

    // Opens a vault whose entries were made directly, so that ids may repeat.
    void open_vault_with(const std::vector<selkwarden_core::model::Item>& items) {
        auto vault = selkwarden_core::vault::Vault::create(TestApp::kPassword, {8, 1, 1});
        for (const auto& item : items)
            ASSERT_TRUE(vault->add_item(item, 5));
        // The file is written straight to disk and only then opened by the unlock command,
        // bypassing save_item and its id handling.
        std::ofstream(app.vault_file(), std::ios::binary) << *vault->serialize();
        ASSERT_EQ(app.call("unlock_vault", R"({"masterPassword":"correct horse"})"), null_answer);
    }

    TestApp app;
};

TEST_F(EntryCommandsTest, EveryEntryCommandButParseOtpauthNeedsAnOpenVault) {
    app.call("lock_vault");
    const std::pair<std::string, std::string> calls[] = {
        {"list_items", "{}"},
        {"get_item", id_arguments("x")},
        {"save_item", save_arguments({{"id", ""}, {"kind", "note"}, {"title", "t"}})},
        {"delete_item", id_arguments("x")},
        {"totp_code", id_arguments("x")},
    };
    // Even the unknown id x gets the locked error rather than not found, so the lock check comes
    // before any lookup.
    for (const auto& [name, arguments] : calls)
        EXPECT_EQ(app.call(name, arguments), error("Vault ist gesperrt.")) << name;
}

TEST_F(EntryCommandsTest, ParseOtpauthWorksTheSameLockedOrOpen) {
    const std::string link =
        Json{{"uri", "otpauth://totp/Bank%20One:%20alice?secret=jbsw%20y3dp&digits=8"}}.dump();
    const CommandAnswer expected(
        R"({"secret":"JBSWY3DP","issuer":"Bank One","account":"alice","algorithm":"Sha1",)"
        R"("digits":8,"period":30})");
    // The link is normalised: %20 decodes, the space after the colon is dropped from the account,
    // the secret loses its space and is upper-cased, and the period defaults to 30.
    EXPECT_EQ(app.call("parse_otpauth", link), expected);
    app.call("lock_vault");
    EXPECT_EQ(app.call("parse_otpauth", link), expected);
    // An hotp link is refused with the secret error text.
    EXPECT_EQ(app.call("parse_otpauth", R"({"uri":"otpauth://hotp/x?secret=JBSWY3DP"})"),
              error("ungültiges TOTP-Secret"));
}

TEST_F(EntryCommandsTest, SaveWithEmptyIdAddsThenTheSameIdUpdatesInPlace) {
    app.set_time(100);
    Json item = {{"id", ""}, {"kind", "login"}, {"title", "Bank"}, {"created_at", 1}};
    const std::string id = save(item);
    // 36 characters with '4' at index 14 is the shape of a version-4 UUID, generated because the
    // id was empty.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');

    app.set_time(200);
    item["id"] = id;
    item["title"] = "Bank 2";
    item["created_at"] = 7;
    EXPECT_EQ(save(item), id);

    Json rows = parsed(app.call("list_items"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["title"], "Bank 2");
    Json stored = parsed(app.call("get_item", id_arguments(id)));
    // created_at stays at the first save's clock value 100, ignoring both the 1 and the 7 that
    // were sent, while updated_at follows the clock to 200.
    EXPECT_EQ(stored["created_at"], 100);
    EXPECT_EQ(stored["updated_at"], 200);
}

TEST_F(EntryCommandsTest, SaveWithAnUnknownIdKeepsThatIdAndEveryWrittenField) {
    Json item = Json::parse(R"({"id":"my id","kind":"card","title":"Visa","favorite":true,
        "folder":"F","login":{"username":"u","email":"","password":"p","url":"","notes":"",
        "custom_fields":[{"name":"PIN","value":"1234","hidden":true}]},
        "totp":null,"note":"n","created_at":0,"updated_at":0,"unknown":1})");
    app.set_time(42);
    EXPECT_EQ(save(item), "my id");
    // Every sent field comes back except "unknown", and both zero timestamps are replaced by the
    // clock value 42.
    EXPECT_EQ(app.call("get_item", id_arguments("my id")),
              CommandAnswer(R"({"id":"my id","kind":"card","title":"Visa","favorite":true,)"
                            R"("folder":"F","login":{"username":"u","email":"","password":"p",)"
                            R"("url":"","notes":"","custom_fields":[{"name":"PIN","value":"1234",)"
                            R"("hidden":true}]},"totp":null,"note":"n","created_at":42,)"
                            R"("updated_at":42})"));
    // Lookup is by exact id, so the prefix "my i" is not found.
    EXPECT_EQ(app.call("get_item", id_arguments("my i")), error("Eintrag nicht gefunden."));
}

TEST_F(EntryCommandsTest, EverySaveAndDeleteIsWrittenAtOnce) {
    const auto revision = app.file_revision();
    save({{"id", "a"}, {"kind", "note"}, {"title", "A"}});
    // Each successful save or delete raises the revision by exactly one.
    EXPECT_EQ(app.file_revision(), revision + 1);
    EXPECT_EQ(app.call("delete_item", id_arguments("a")), null_answer);
    EXPECT_EQ(app.file_revision(), revision + 2);

    // This error text has no final period, unlike get_item's, and the failed delete writes
    // nothing.
    EXPECT_EQ(app.call("delete_item", id_arguments("a")), error("Eintrag nicht gefunden"));
    EXPECT_EQ(app.file_revision(), revision + 2);
}

TEST_F(EntryCommandsTest, ListRowsInOrderAsCompactJson) {
    for (const char* title : {"Zoo", "apfel", "Äpfel", "ab", "abc"})
        save({{"id", ""}, {"kind", "login"}, {"title", title}});
    save({{"id", "z"},
          {"kind", "totp"},
          {"title", "Zebra"},
          {"favorite", true},
          {"totp", {{"secret", kRfcSecret}, {"issuer", "Zoo Bank"}}}});
    Json rows = parsed(app.call("list_items"));
    std::vector<std::string> titles;
    for (const auto& row : rows)
        titles.push_back(row["title"]);
    // The favorite comes first. The rest go a, ab, abc, apfel, Zoo regardless of case, and the
    // title starting with Ä sorts after all the ASCII ones.
    EXPECT_EQ(titles, (std::vector<std::string>{"Zebra", "ab", "abc", "apfel", "Zoo", "Äpfel"}));
    // A row carries the TOTP issuer as its subtitle and has_totp instead of the secret.
    EXPECT_EQ(rows[0].dump(),
              R"({"id":"z","kind":"totp","title":"Zebra","subtitle":"Zoo Bank","favorite":true,)"
              R"("has_totp":true})");
}

TEST_F(EntryCommandsTest, TotpCodeAtTheEdgesOfItsPeriod) {
    save({{"id", "t30"}, {"kind", "totp"}, {"title", "T"}, {"totp", {{"secret", kRfcSecret}}}});
    save({{"id", "t0"},
          {"kind", "totp"},
          {"title", "T0"},
          {"totp", {{"secret", kRfcSecret}, {"period", 0}}}});
    struct Case {
        std::string id;
        std::uint64_t now;
        std::string expected;
    };
    // With period 30, time 59 is counter 1 with 1 second left, and time 60 is counter 2 with 30
    // left. With period 0, time 1 gives counter 1's code and 1 second left, as a one-second step
    // would, and the stored 0 is echoed back.
    const Case cases[] = {
        {"t30", 59, R"({"code":"287082","seconds_remaining":1,"period":30})"},
        {"t30", 60, R"({"code":"359152","seconds_remaining":30,"period":30})"},
        {"t0", 1, R"({"code":"287082","seconds_remaining":1,"period":0})"},
    };
    for (const auto& c : cases) {
        app.set_time(c.now);
        EXPECT_EQ(app.call("totp_code", id_arguments(c.id)), CommandAnswer(c.expected))
            << c.id << " at " << c.now;
    }
}

TEST_F(EntryCommandsTest, TotpCodeErrors) {
    save({{"id", "none"}, {"kind", "totp"}, {"title", "N"}, {"totp", nullptr}});
    save({{"id", "bad"}, {"kind", "totp"}, {"title", "B"}, {"totp", {{"secret", "AB1!"}}}});
    EXPECT_EQ(app.call("totp_code", id_arguments("none")), error("Eintrag hat kein TOTP."));
    EXPECT_EQ(app.call("totp_code", id_arguments("bad")), error("ungültiges TOTP-Secret"));
    EXPECT_EQ(app.call("totp_code", id_arguments("missing")), error("Eintrag nicht gefunden."));
}

TEST_F(EntryCommandsTest, SharedIdsFirstEntryForReadsAndUpdatesBothForDelete) {
    selkwarden_core::model::Item first, second;
    first.id = second.id = "dup";
    first.title = "First";
    second.title = "Second";
    first.totp = selkwarden_core::model::TotpData{};
    first.totp->secret = kRfcSecret;
    open_vault_with({first, second});

    // Reads and TOTP use the first entry with the id.
    EXPECT_EQ(parsed(app.call("get_item", id_arguments("dup")))["title"], "First");
    app.set_time(59);
    EXPECT_EQ(parsed(app.call("totp_code", id_arguments("dup")))["code"], "287082");

    save({{"id", "dup"}, {"kind", "note"}, {"title", "Changed"}});
    Json rows = parsed(app.call("list_items"));
    ASSERT_EQ(rows.size(), 2u);
    // The save replaced only the first entry in place; the second keeps its title.
    EXPECT_EQ(rows[0]["title"], "Changed");
    EXPECT_EQ(rows[1]["title"], "Second");

    // One delete removes every entry with the id, leaving an empty list.
    EXPECT_EQ(app.call("delete_item", id_arguments("dup")), null_answer);
    EXPECT_EQ(app.call("list_items"), CommandAnswer("[]"));
}

}  // namespace
}  // namespace selkwarden
