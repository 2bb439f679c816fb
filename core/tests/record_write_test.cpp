#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "selkwarden_core/model.hpp"

// Declared as a command reply outside the core would be.
struct TotpView {
    std::string code;
    std::uint64_t seconds_remaining = 0;
    std::uint64_t period = 0;
    friend bool operator==(const TotpView&, const TotpView&) = default;
};

template <>
struct selkwarden_core::record::Schema<TotpView> {
    static constexpr std::string_view name = "TotpView";
    static constexpr auto fields = std::tuple{
        field("code", &TotpView::code, Presence::Required),
        field("seconds_remaining", &TotpView::seconds_remaining, Presence::Required),
        field("period", &TotpView::period, Presence::Required),
    };
};

namespace {

using namespace selkwarden_core;
using model::Item;
using model::ItemKind;

Item full_item() {
    Item item;
    item.id = "3f1c";
    item.kind = ItemKind::Totp;
    item.title = "Bank";
    item.favorite = true;
    item.folder = "Geld";
    item.login = model::LoginData{
        "u", "e@x", "p", "https://x/", "n", {{"PIN", "1234", true}, {"Frage", "", false}}};
    item.totp = model::TotpData{"JBSW", "Bank", "u", totp::TotpAlgorithm::Sha512, 8, 60};
    item.note = "";
    item.created_at = -5;
    item.updated_at = std::numeric_limits<std::int64_t>::max();
    return item;
}

TEST(RecordWrite, EveryKeyInDeclarationOrder) {
    EXPECT_EQ(record::write(Item{}),
              R"({"id":"","kind":"login","title":"","favorite":false,"folder":null,)"
              R"("login":null,"totp":null,"note":null,"created_at":0,"updated_at":0})");
    EXPECT_EQ(record::write(full_item()),
              R"({"id":"3f1c","kind":"totp","title":"Bank","favorite":true,"folder":"Geld",)"
              R"("login":{"username":"u","email":"e@x","password":"p","url":"https://x/",)"
              R"("notes":"n","custom_fields":[{"name":"PIN","value":"1234","hidden":true},)"
              R"({"name":"Frage","value":"","hidden":false}]},)"
              R"("totp":{"secret":"JBSW","issuer":"Bank","account":"u","algorithm":"Sha512",)"
              R"("digits":8,"period":60},"note":"","created_at":-5,)"
              R"("updated_at":9223372036854775807})");
    EXPECT_EQ(record::write(model::VaultData{}), R"({"items":[],"folders":[]})");
}

TEST(RecordWrite, StringEscapes) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"Zoë \"Ä\"\n", R"("Zoë \"Ä\"\n")"},
        {"a/b\\c", R"("a/b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"\x7f€😀", "\"\x7f€😀\""},
        {"", R"("")"},
        // Escapes inside later eight-byte words, and bytes next to the ones that need them.
        {"abcdefgh\"ijklmno", R"("abcdefgh\"ijklmno")"},
        {"abcdefghijklmno\\", R"("abcdefghijklmno\\")"},
        {"12345678\x1f!#[]\x7f\xff ", "\"12345678\\u001f!#[]\x7f\xff \""},
        {"Grüße, Zoë! äöü ß", R"("Grüße, Zoë! äöü ß")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record::write(c.text), c.written);
        // The writer reserves this much: a text it outgrew would be left in a freed block.
        EXPECT_EQ(record::detail::written_string_size(c.text), c.written.size()) << c.written;
    }
}

TEST(RecordWrite, PlainTextAfterEscapesOutgrewTheReservedBuffer) {
    const std::vector<std::string> texts = {std::string(40, '\x01'), std::string(100, 'a')};
    std::string written = "[\"";
    for (int i = 0; i < 40; ++i)
        written += "\\u0001";
    written += "\",\"" + std::string(100, 'a') + "\"]";
    EXPECT_EQ(record::write(texts), written);
}

TEST(RecordWrite, PlainValuesAndLists) {
    EXPECT_EQ(record::write(true), "true");
    EXPECT_EQ(record::write(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
              "-9223372036854775808");
    EXPECT_EQ(record::write(std::uint64_t{std::numeric_limits<std::uint64_t>::max()}),
              "18446744073709551615");
    EXPECT_EQ(record::write(std::uint32_t{0}), "0");
    EXPECT_EQ(record::write(std::vector<std::string>{"b", "a"}), R"(["b","a"])");
    EXPECT_EQ(record::write(std::vector<Item>{}), "[]");
    EXPECT_EQ(record::write(ItemKind::Card), R"("card")");
    EXPECT_EQ(record::write(totp::TotpAlgorithm::Sha256), R"("Sha256")");
}

// What the writer puts down, both readers read back equal, and the text reader's result writes
// the same text again. The values aim at the readers' fast paths: escapes and multi-byte
// characters at every offset of a 16-byte step and around the 64-byte steps of long texts, texts
// around the length that fits inside a string object, numbers at their limits, and brackets,
// commas and quotes inside texts, where lists are counted before they are read.
TEST(RecordWrite, RoundTripsThroughBothReaders) {
    const std::vector<std::string> specials = {"\"",   "\\",   "/", "\b", "\t",    "\n", "\x01",
                                               "\x1f", "\x7f", "ä", "€",  "😀",     "]",  "}",
                                               ",",    "[",    "{", ":",  "\"],[{"};
    struct Case {
        std::string name;
        model::VaultData data;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    {
        model::VaultData data;
        data.items = {full_item(), Item{}, full_item()};
        data.items[1].title = "\x01\"\\/\u00e4";
        data.items[2].totp->digits = 0;
        data.folders = {"Geld", "", "Geld"};
        cases.push_back({"full and empty entries", data});
    }
    {
        model::VaultData data;
        std::vector<std::size_t> offsets;
        for (std::size_t offset = 0; offset < 34; ++offset)
            offsets.push_back(offset);
        offsets.insert(offsets.end(), {62, 63, 64, 65, 79, 80, 127, 128, 129, 200});
        for (const auto& special : specials) {
            for (std::size_t offset : offsets) {
                Item item = full_item();
                const std::string text = std::string(offset, 'a') + special + "bc";
                item.title = text;
                item.login->password = special + std::string(offset, 'p');
                item.login->custom_fields = {{text, special, true}, {special, text, false}};
                data.items.push_back(item);
                data.folders.push_back(text);
            }
        }
        cases.push_back({"special characters at every offset", data});
    }
    {
        model::VaultData data;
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
            item.kind = static_cast<ItemKind>(i % 4);
            item.title = specials[static_cast<std::size_t>(i) % specials.size()];
            if (i % 3 == 0)
                item.login = model::LoginData{"u", "", item.title, "", "", {}};
            data.items.push_back(item);
        }
        cases.push_back({"many small entries", data});
    }
    // A first element much longer than the others: the room made for the list after it runs
    // out, and the list grows.
    cases.push_back({"long first folder, many empty ones", {{}, {std::string(500, 'x')}}});
    cases.back().data.folders.resize(400);
    for (const auto& c : cases) {
        const auto text = record::write(c.data);
        auto from_text = record::read_text<model::VaultData>(text);
        ASSERT_TRUE(from_text.has_value()) << c.name << ": " << from_text.error();
        EXPECT_EQ(*from_text, c.data) << c.name;
        EXPECT_EQ(record::write(*from_text), text) << c.name;
        EXPECT_EQ(record::read_as_parsed<model::VaultData>(text).value(), c.data) << c.name;
    }
}

TEST(RecordWrite, DebugNamesDifferFromJsonNames) {
    EXPECT_EQ(model::debug_name(ItemKind::Login), "Login");
    EXPECT_EQ(model::debug_name(ItemKind::Totp), "Totp");
    EXPECT_EQ(model::debug_name(ItemKind::Note), "Note");
    EXPECT_EQ(model::debug_name(ItemKind::Card), "Card");
}

TEST(RecordWrite, RecordDeclaredOutsideTheCore) {
    const TotpView view{"012345", 17, 30};
    EXPECT_EQ(record::write(std::vector<TotpView>{view}),
              R"([{"code":"012345","seconds_remaining":17,"period":30}])");
    EXPECT_EQ(record::read_text<TotpView>(R"(["012345",17,30])").value(), view);
    // A key too long for the reader's padded compare, and keys near the end of the text.
    EXPECT_EQ(record::read_text<TotpView>(record::write(view)).value(), view);
    EXPECT_EQ(record::read_text<TotpView>(R"({"period":30,"code":"012345","seconds_remaining":17})")
                  .value(),
              view);
    EXPECT_EQ(record::read_as_parsed<TotpView>(R"(["0",1])").error(),
              "invalid length 2, expected struct TotpView with 3 elements");
}

}  // namespace
