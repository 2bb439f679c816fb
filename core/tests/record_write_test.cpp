/*
 * Checks the record writer's JSON output for single items, whole vaults, item lists and
 * enumerations. Keys come out in a fixed order, absent optional parts are written as null, and
 * enumerations are written as names. The round-trip test builds vault data, writes it, and reads
 * it back through both read_text and read_as_parsed. It requires both results to equal the source,
 * and requires writing the read_text result again to give the same text. full_item is the shared
 * fixture, with every optional part present.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "selkwarden_core/model.hpp"

namespace {

using namespace selkwarden_core;
using model::Item;
using model::ItemKind;

// Every optional part is filled in. The login has two custom fields, one hidden and one with an
// empty value. The note is present but empty, and the timestamps are a negative value and the
// int64 maximum.
Item full_item() {
    Item item;
    item.id = "3f1c";
    item.kind = ItemKind::Totp;
    item.title = "Bank";
    item.favorite = true;
    item.folder = "Geld";
    // Per the expected text below, the positions are username, email, password, url, notes and
    // custom_fields, and each custom field is name, value, hidden.
    item.login = model::LoginData{
        "u", "e@x", "p", "https://x/", "n", {{"PIN", "1234", true}, {"Frage", "", false}}};
    // Per the expected text, the positions are secret, issuer, account, algorithm, digits and
    // period.
    item.totp = model::TotpData{"JBSW", "Bank", "u", totp::TotpAlgorithm::Sha512, 8, 60};
    // An empty note is kept apart from an absent one: it writes "note":"" here, while a default
    // Item writes "note":null.
    item.note = "";
    item.created_at = -5;
    item.updated_at = std::numeric_limits<std::int64_t>::max();
    return item;
}

TEST(RecordWrite, EveryKeyInDeclarationOrder) {
    // In a default Item, kind is written as "login", the bool as false, each optional part as null
    // and both timestamps as 0.
    EXPECT_EQ(selkwarden_record::write(Item{}),
              R"({"id":"","kind":"login","title":"","favorite":false,"folder":null,)"
              R"("login":null,"totp":null,"note":null,"created_at":0,"updated_at":0})");
    // Nested objects also keep a fixed key order, and the int64 maximum is written out in full
    // digits.
    EXPECT_EQ(selkwarden_record::write(full_item()),
              R"({"id":"3f1c","kind":"totp","title":"Bank","favorite":true,"folder":"Geld",)"
              R"("login":{"username":"u","email":"e@x","password":"p","url":"https://x/",)"
              R"("notes":"n","custom_fields":[{"name":"PIN","value":"1234","hidden":true},)"
              R"({"name":"Frage","value":"","hidden":false}]},)"
              R"("totp":{"secret":"JBSW","issuer":"Bank","account":"u","algorithm":"Sha512",)"
              R"("digits":8,"period":60},"note":"","created_at":-5,)"
              R"("updated_at":9223372036854775807})");
    // An empty vault writes both of its lists as empty arrays rather than null.
    EXPECT_EQ(selkwarden_record::write(model::VaultData{}), R"({"items":[],"folders":[]})");
}

TEST(RecordWrite, VaultListsAndEnumerations) {
    // Top-level values need not be objects: an empty item list writes just [].
    EXPECT_EQ(selkwarden_record::write(std::vector<Item>{}), "[]");
    // ItemKind is written in lower case, while TotpAlgorithm keeps its capitalised name, as the
    // next line shows.
    EXPECT_EQ(selkwarden_record::write(ItemKind::Card), R"("card")");
    EXPECT_EQ(selkwarden_record::write(totp::TotpAlgorithm::Sha256), R"("Sha256")");
}

// What the writer puts down, both readers read back equal, and the text reader's result writes
// the same text again. The values aim at the readers' fast paths: escapes and multi-byte
// characters at every offset of a 16-byte step and around the 64-byte steps of long texts, texts
// around the length that fits inside a string object, numbers at their limits, and brackets,
// commas and quotes inside texts, where lists are counted before they are read.
TEST(RecordWrite, RoundTripsThroughBothReaders) {
    // Each of these 19 values is spliced into texts below. They include characters JSON must
    // escape (quote, backslash, control bytes), slash and DEL, two-, three- and four-byte UTF-8,
    // and the structural characters a list counter could mistake for real ones.
    const std::vector<std::string> specials = {"\"",   "\\",   "/", "\b", "\t",    "\n", "\x01",
                                               "\x1f", "\x7f", "ä", "€",  "😀",     "]",  "}",
                                               ",",    "[",    "{", ":",  "\"],[{"};
    // The name only labels failure messages.
    struct Case {
        std::string name;
        model::VaultData data;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    {
        model::VaultData data;
        // The duplicates are deliberate: two equal full items and a repeated folder name must all
        // survive, so the readers may not merge or drop repeats.
        data.items = {full_item(), Item{}, full_item()};
        // The empty middle item gets a title that needs escaping and contains a two-byte
        // character.
        data.items[1].title = "\x01\"\\/\u00e4";
        // A digit count of 0 must read back as 0, even though code generation treats it
        // differently.
        data.items[2].totp->digits = 0;
        data.folders = {"Geld", "", "Geld"};
        cases.push_back({"full and empty entries", data});
    }
    {
        model::VaultData data;
        std::vector<std::size_t> offsets;
        // Offsets 0 to 33 cover every position within two 16-byte steps and one more. The extra
        // offsets straddle 64 and 128, and 200 lies past several 64-byte steps.
        for (std::size_t offset = 0; offset < 34; ++offset)
            offsets.push_back(offset);
        offsets.insert(offsets.end(), {62, 63, 64, 65, 79, 80, 127, 128, 129, 200});
        for (const auto& special : specials) {
            for (std::size_t offset : offsets) {
                Item item = full_item();
                // With offset 14, for example, the text is 14 'a's, then the special, then "bc",
                // so the special starts at byte 14. The 19 specials times 44 offsets give 836
                // items.
                const std::string text = std::string(offset, 'a') + special + "bc";
                item.title = text;
                // Here the special comes first, so each special is also tested at the start of a
                // text.
                item.login->password = special + std::string(offset, 'p');
                // Name and value swap between the two fields, so each special appears in both
                // positions.
                item.login->custom_fields = {{text, special, true}, {special, text, false}};
                data.items.push_back(item);
                data.folders.push_back(text);
            }
        }
        cases.push_back({"special characters at every offset", data});
    }
    {
        model::VaultData data;
        // The lengths lie on both sides of 16, 32 and 64, plus 0 and 1000. Quotes and backslashes
        // must be escaped, so 1000 of them take 2000 characters in the written text.
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u}) {
            Item item = full_item();
            item.id = std::string(length, 'i');
            item.login->password = std::string(length, '#');
            item.login->notes = std::string(length, '"');
            item.note = std::string(length, '\\');
            data.items.push_back(item);
        }
        cases.push_back({"texts of every length around the limits", data});
    }
    {
        model::VaultData data;
        // The three rows are: zeros with the int64 minimum, each unsigned type's maximum with the
        // int64 maximum, and ordinary values with -1.
        for (const auto& [digits, period, created] :
             std::vector<std::tuple<std::uint32_t, std::uint64_t, std::int64_t>>{
                 {0, 0, std::numeric_limits<std::int64_t>::min()},
                 {std::numeric_limits<std::uint32_t>::max(),
                  std::numeric_limits<std::uint64_t>::max(),
                  std::numeric_limits<std::int64_t>::max()},
                 {6, 30, -1}}) {
            Item item = full_item();
            item.totp->digits = digits;
            item.totp->period = period;
            item.created_at = created;
            item.updated_at = -created - 1;
            data.items.push_back(item);
        }
        cases.push_back({"numbers at their limits", data});
    }
    {
        model::VaultData data;
        for (int i = 0; i < 1000; ++i) {
            Item item;
            item.id = std::to_string(i);
            // i % 4 cycles through the four ItemKind values by their numbers 0 to 3, and the title
            // cycles through the specials.
            item.kind = static_cast<ItemKind>(i % 4);
            item.title = specials[static_cast<std::size_t>(i) % specials.size()];
            // Every third item also gets a login whose password repeats the title.
            if (i % 3 == 0)
                item.login = model::LoginData{"u", "", item.title, "", "", {}};
            data.items.push_back(item);
        }
        cases.push_back({"many small entries", data});
    }
    // A first element much longer than the others: the room made for the list after it runs
    // out, and the list grows.
    cases.push_back({"long first folder, many empty ones", {{}, {std::string(500, 'x')}}});
    // The 399 names added here are empty, so the folder list holds 400 names, with the 500-byte
    // one first.
    cases.back().data.folders.resize(400);
    for (const auto& c : cases) {
        const auto text = selkwarden_record::write(c.data);
        auto from_text = selkwarden_record::read_text<model::VaultData>(text);
        // ASSERT ends the test before from_text is dereferenced if reading failed.
        ASSERT_TRUE(from_text.has_value()) << c.name << ": " << from_text.error();
        EXPECT_EQ(*from_text, c.data) << c.name;
        // Writing the read-back value must give the same bytes, so the readers keep every order
        // and the writer's output depends only on the data.
        EXPECT_EQ(selkwarden_record::write(*from_text), text) << c.name;
        EXPECT_EQ(selkwarden_record::read_as_parsed<model::VaultData>(text).value(), c.data)
            << c.name;
    }
}

// The debug names are capitalised, unlike the lower-case JSON spellings checked in
// VaultListsAndEnumerations.
TEST(RecordWrite, DebugNamesDifferFromJsonNames) {
    EXPECT_EQ(model::debug_name(ItemKind::Login), "Login");
    EXPECT_EQ(model::debug_name(ItemKind::Totp), "Totp");
    EXPECT_EQ(model::debug_name(ItemKind::Note), "Note");
    EXPECT_EQ(model::debug_name(ItemKind::Card), "Card");
}

}  // namespace
