/*
 * Checks how vault items become list rows. summarize_item turns an Item into an ItemSummary with a
 * kind word, a subtitle and a TOTP flag. list_rows sorts those rows with favourites first, then by
 * lower-cased title compared as UTF-8 bytes, keeping vault order on ties. compare_summaries is
 * that comparison. write_rows must give the same text as the general record writer.
 */
#include "list_rows.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace selkwarden {
namespace {

using selkwarden_core::model::ItemKind;
using selkwarden_core::model::LoginData;
using selkwarden_core::model::TotpData;

Item entry(std::string title, bool favorite = false) {
    Item item;
    // The title is read here, before the next line moves it away, so "t" gives the id "t-id" that
    // the summary tests expect.
    item.id = title + "-id";
    item.title = std::move(title);
    item.favorite = favorite;
    return item;
}

LoginData login(std::string username, std::string email) {
    LoginData data;
    data.username = std::move(username);
    data.email = std::move(email);
    return data;
}

TotpData totp(std::string issuer, std::string account) {
    TotpData data;
    data.secret = "A";
    data.issuer = std::move(issuer);
    data.account = std::move(account);
    return data;
}

std::vector<std::string> titles(const std::vector<ItemSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.title);
    return out;
}

// Subtitle precedence as the cases show it: user name, then e-mail, then the TOTP account, then
// the issuer, else empty. has_totp follows only whether TOTP data is present, whatever the item's
// kind.
TEST(SummarizeItemTest, SubtitleKindAndTotpFlag) {
    struct Case {
        std::string name;
        Item item;
        std::string kind;
        std::string subtitle;
        bool has_totp;
    };
    // Every case gets the title "t", so each row must carry id "t-id" and title "t" whatever its
    // kind.
    auto with = [](ItemKind kind, std::optional<LoginData> login, std::optional<TotpData> totp) {
        Item item = entry("t");
        item.kind = kind;
        item.login = std::move(login);
        item.totp = std::move(totp);
        return item;
    };
    const Case cases[] = {
        {"user name first", with(ItemKind::Login, login("u", "e"), {}), "login", "u", false},
        {"e-mail when no user name", with(ItemKind::Login, login("", "e@x"), {}), "login", "e@x",
         false},
        {"issuer when login is empty and account too",
         with(ItemKind::Login, login("", ""), totp("Bank", "")), "login", "Bank", true},
        {"account before issuer", with(ItemKind::Totp, {}, totp("Bank", "me")), "totp", "me", true},
        {"empty TOTP labels give an empty subtitle", with(ItemKind::Totp, {}, totp("", "")), "totp",
         "", true},
        {"empty login, no TOTP", with(ItemKind::Login, login("", ""), {}), "login", "", false},
        {"note", with(ItemKind::Note, {}, {}), "note", "", false},
        {"card", with(ItemKind::Card, {}, {}), "card", "", false},
    };
    for (const auto& c : cases) {
        // Names the failing case in the report, since all cases share one loop.
        SCOPED_TRACE(c.name);
        auto row = summarize_item(c.item);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.has_totp, c.has_totp);
        EXPECT_EQ(row.id, "t-id");
        EXPECT_EQ(row.title, "t");
    }
}

TEST(SummarizeItemTest, WrittenWithKeysInOrder) {
    Item item = entry("Bank \"One\"", true);
    item.login = login("ä", "");
    EXPECT_EQ(selkwarden_record::write(summarize_item(item)),
              R"({"id":"Bank \"One\"-id","kind":"login","title":"Bank \"One\"","subtitle":"ä",)"
              R"("favorite":true,"has_totp":false})");
}

// Traced: Zebra is the only favourite, so it comes first. Then "ab" comes before "abc" because a
// prefix sorts first, then "apfel" and "zoo". "äpfel" comes last because its first UTF-8 byte,
// 0xC3, is above every ASCII byte.
TEST(ListOrderTest, FavouritesFirstThenLowerCasedTitlesByUtf8Bytes) {
    auto rows = list_rows({entry("Zoo"), entry("apfel"), entry("Äpfel"), entry("ab"), entry("abc"),
                           entry("Zebra", true)});
    EXPECT_EQ(titles(rows),
              (std::vector<std::string>{"Zebra", "ab", "abc", "apfel", "Zoo", "Äpfel"}));
}

// Both input orders are tried. "Mail" and "mail" are equal once lower-cased, so neither is less
// than the other and the output repeats the input order.
TEST(ListOrderTest, TitlesEqualAfterLowerCasingKeepVaultOrder) {
    for (auto order : {std::vector<std::string>{"Mail", "mail"}, {"mail", "Mail"}}) {
        std::vector<Item> items;
        for (const auto& title : order)
            items.push_back(entry(title));
        auto rows = list_rows(items);
        EXPECT_EQ(titles(rows), order);
        EXPECT_FALSE(compare_summaries(rows[0], rows[1]));
        EXPECT_FALSE(compare_summaries(rows[1], rows[0]));
    }
}

// The expected rows come from stable-sorting with compare_summaries itself, so list_rows must
// agree with that comparison exactly on every hard case below.
TEST(ListOrderTest, SortingWithPrecomputedKeysMatchesTheComparison) {
    // Full lower-casing beyond ASCII: İ, Σ, ẞ, ties that only the stable order settles, and
    // titles that differ only past their first 8 or 16 bytes, or by a trailing NUL.
    std::vector<Item> items;
    using namespace std::string_literals;
    const std::string names[] = {"abcdefgh",
                                 "abcdefgh\0"s,
                                 "abcdefghi",
                                 "ABCDEFGH",
                                 "abcdefgH\0x"s,
                                 "abcdefghijklmnop",
                                 "abcdefghijklmnopq",
                                 "abcdefghijklmnoP",
                                 "abcdefghijklmnop\0"s,
                                 "abcdefghijklmnoo~",
                                 "İstanbul",
                                 "istanbul",
                                 "ΣΟΦΙΑ",
                                 "σοφια",
                                 "ẞ",
                                 "ß",
                                 "b",
                                 "B",
                                 "",
                                 "Ω",
                                 "a",
                                 "A",
                                 "ä",
                                 "Ä"};
    bool favorite = false;
    for (const auto& name : names) {
        Item item = entry(name, favorite);
        // Traced: favorite turns true when the vector holds 0, 3, 6… items and resets right after,
        // so the items at indexes 1, 4, 7, … are favourites.
        favorite = !favorite && items.size() % 3 == 0;
        items.push_back(item);
    }
    std::vector<ItemSummary> expected;
    for (const auto& item : items)
        expected.push_back(summarize_item(item));
    std::stable_sort(expected.begin(), expected.end(), compare_summaries);
    EXPECT_EQ(list_rows(items), expected);
    // The row-specific writer must produce byte for byte what the generic writer gives for the
    // same sorted rows.
    EXPECT_EQ(write_rows(expected), selkwarden_record::write(expected));
}

}  // namespace
}  // namespace selkwarden
