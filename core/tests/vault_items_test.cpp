/*
 * Tests a Vault's item operations and merging. add_item stores an entry with both times set to the
 * time given, and fills an empty id with a new random lower-case version 4 UUID. get_item,
 * update_item and delete_item match ids byte for byte: the first two act on the first match,
 * delete on every match. merge_from takes each incoming entry in turn against the last stored
 * entry with its id. It replaces that entry in place only when the incoming one is strictly newer,
 * appends ids not yet present, and appends folder names not yet present exactly once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "selkwarden_core/random.hpp"
#include "selkwarden_core/vault.hpp"
#include "test_support.hpp"

namespace selkwarden_core::vault {
namespace {

using model::Item;

Vault empty_vault() {
    // Every test starts from a vault made with the same password and KdfParams{8, 1, 1}. A failed
    // create is reported through EXPECT_TRUE.
    auto vault = Vault::create("password", KdfParams{8, 1, 1});
    EXPECT_TRUE(vault.has_value());
    return std::move(*vault);
}

// Only id, title and updated_at are set; all other fields keep the Item defaults.
Item entry(std::string id, std::string title = "", std::int64_t updated_at = 0) {
    Item item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.updated_at = updated_at;
    return item;
}

// id:title pairs in vault order.
std::vector<std::string> listing(const Vault& vault) {
    std::vector<std::string> rows;
    for (const auto& item : vault.data().items)
        rows.push_back(item.id + ":" + item.title);
    return rows;
}

using ::testing::ElementsAre;

TEST(AddItem, EmptyIdBecomesLowerCaseVersion4Uuid) {
    Vault vault = empty_vault();
    // 8-4-4-4-12 lower-case hex digits, version 4, variant bits 10.
    auto is_uuid_v4 = [](const std::string& id) {
        // Positions 14 and 19 hold the version and variant digits. Variant bits 10 leave only 8,
        // 9, a or b at position 19.
        if (id.size() != 36 || id[14] != '4' ||
            std::string_view("89ab").find(id[19]) == std::string_view::npos)
            return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            // The dashes sit at 8, 13, 18 and 23. Every other character must be lower-case hex, so
            // upper-case letters fail.
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            const char c = id[i];
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    };
    std::set<std::string> ids;
    // Each of the 64 generated ids must be the one stored on the newly appended entry, and the set
    // checks that all 64 differ.
    for (int i = 0; i < 64; ++i) {
        auto id = vault.add_item(entry(""), 1);
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(is_uuid_v4(*id)) << *id;
        EXPECT_EQ(vault.data().items.back().id, *id);
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 64u);
}

TEST(AddItem, KeepsGivenIdAndSetsBothTimes) {
    Vault vault = empty_vault();
    // An id of one space counts as given, not empty, so it is kept as it is.
    Item blank = entry(" ");
    blank.created_at = 5;
    blank.updated_at = 6;
    // The entry's own times, 5 and 6, are both replaced by the time passed, 100.
    auto id = vault.add_item(blank, 100);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, " ");
    EXPECT_EQ(vault.data().items[0].created_at, 100);
    EXPECT_EQ(vault.data().items[0].updated_at, 100);
}

TEST(AddItem, WithoutRandomSourceAddsNothing) {
    Vault vault = empty_vault();
    // The source reports failure for every request, so generating an id fails and nothing may be
    // stored.
    random::ScopedSource failing([](std::span<std::uint8_t>) { return false; });
    auto id = vault.add_item(entry(""), 1);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), VaultError::random_unavailable());
    EXPECT_TRUE(vault.data().items.empty());
    // A given id needs no random bytes.
    EXPECT_TRUE(vault.add_item(entry("given"), 1).has_value());
}

// With two entries under "a", get_item and update_item touch only the first, delete_item removes
// both, and "b" keeps its place.
TEST(Items, DuplicateIdsActOnTheFirstOrOnAll) {
    Vault vault = empty_vault();
    ASSERT_TRUE(vault.add_item(entry("a", "first"), 1));
    ASSERT_TRUE(vault.add_item(entry("b", "other"), 1));
    ASSERT_TRUE(vault.add_item(entry("a", "second"), 1));

    ASSERT_NE(vault.get_item("a"), nullptr);
    EXPECT_EQ(vault.get_item("a")->title, "first");
    ASSERT_TRUE(vault.update_item(entry("a", "changed"), 2));
    EXPECT_THAT(listing(vault), ElementsAre("a:changed", "b:other", "a:second"));
    ASSERT_TRUE(vault.delete_item("a"));
    EXPECT_THAT(listing(vault), ElementsAre("b:other"));
}

// Case and a trailing blank make distinct ids: "Abc" matches nothing, and deleting "ABC" leaves
// the other two in order.
TEST(Items, IdsCompareByteForByte) {
    Vault vault = empty_vault();
    for (const char* id : {"abc", "ABC", "abc "})
        ASSERT_TRUE(vault.add_item(entry(id, id), 1));
    EXPECT_EQ(vault.get_item("ABC")->title, "ABC");
    EXPECT_EQ(vault.get_item("abc ")->title, "abc ");
    EXPECT_EQ(vault.get_item("Abc"), nullptr);
    ASSERT_TRUE(vault.update_item(entry("abc", "x"), 2));
    ASSERT_TRUE(vault.delete_item("ABC"));
    EXPECT_THAT(listing(vault), ElementsAre("abc:x", "abc :abc "));
}

TEST(UpdateItem, ReplacesWholeEntryKeepingCreatedAt) {
    Vault vault = empty_vault();
    Item stored = entry("a", "old");
    stored.favorite = true;
    stored.note = "note";
    ASSERT_TRUE(vault.add_item(stored, 50));

    Item given = entry("a", "new");
    given.created_at = 1;
    given.updated_at = 999;
    ASSERT_TRUE(vault.update_item(given, 10));  // earlier than the stored time
    // The given entry replaces every field, so favorite and note fall back to their defaults.
    // created_at keeps its stored 50, and updated_at takes the call's time of 10 even though that
    // is earlier.
    const Item& now = *vault.get_item("a");
    EXPECT_EQ(now.title, "new");
    EXPECT_FALSE(now.favorite);
    EXPECT_EQ(now.note, std::nullopt);
    EXPECT_EQ(now.created_at, 50);
    EXPECT_EQ(now.updated_at, 10);
}

// An unknown id gives item_not_found, shown here once by its display text and once by value.
// Neither call changes the stored entry or its updated_at.
TEST(Items, MissingIdIsItemNotFoundAndChangesNothing) {
    Vault vault = empty_vault();
    ASSERT_TRUE(vault.add_item(entry("a", "kept"), 1));
    auto updated = vault.update_item(entry("b", "x"), 2);
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().display_text(), "Eintrag nicht gefunden");
    auto deleted = vault.delete_item("");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), VaultError::item_not_found());
    EXPECT_THAT(listing(vault), ElementsAre("a:kept"));
    EXPECT_EQ(vault.data().items[0].updated_at, 1);
}

// Merge cases: this vault's entries, the other side's, and the result as id:title@updated_at.
struct MergeCase {
    const char* name;
    std::vector<Item> ours;
    std::vector<Item> theirs;
    std::vector<std::string> expected;
};

// Like listing, but adds updated_at so it shows which version won.
std::vector<std::string> stamped(const Vault& vault) {
    std::vector<std::string> rows;
    for (const auto& item : vault.data().items)
        rows.push_back(item.id + ":" + item.title + "@" + std::to_string(item.updated_at));
    return rows;
}

// add_item stamps the time it is given, so each entry keeps its updated_at; duplicates stay.
Vault vault_holding(const std::vector<Item>& items) {
    Vault vault = empty_vault();
    for (const auto& item : items)
        EXPECT_TRUE(vault.add_item(item, item.updated_at));
    return vault;
}

TEST(MergeFrom, ResolvesEachIncomingEntry) {
    // Incoming entries are taken in order against the current state. A repeat within theirs
    // therefore competes with the entry just appended or put in place, and among ours the last
    // entry with the id is the one compared and replaced.
    const std::vector<MergeCase> cases = {
        {"equal times keep ours", {entry("a", "ours", 5)}, {entry("a", "theirs", 5)}, {"a:ours@5"}},
        {"strictly newer replaces",
         {entry("a", "ours", 0)},
         {entry("a", "theirs", 1)},
         {"a:theirs@1"}},
        {"older loses", {entry("a", "ours", 3)}, {entry("a", "theirs", 2)}, {"a:ours@3"}},
        {"signed comparison", {entry("a", "ours", -1)}, {entry("a", "theirs", 0)}, {"a:theirs@0"}},
        {"replacement keeps the position",
         {entry("a", "ours", 1), entry("b", "ours", 1), entry("c", "ours", 1)},
         {entry("b", "theirs", 2)},
         {"a:ours@1", "b:theirs@2", "c:ours@1"}},
        {"only theirs is appended at the end",
         {entry("a", "ours", 1), entry("b", "ours", 1)},
         {entry("c", "theirs", 0), entry("a", "theirs", 0), entry("d", "theirs", 0)},
         {"a:ours@1", "b:ours@1", "c:theirs@0", "d:theirs@0"}},
        {"new id twice, then older",
         {},
         {entry("n", "first", 5), entry("n", "second", 4)},
         {"n:first@5"}},
        {"new id twice, then newer",
         {entry("a", "ours", 0)},
         {entry("n", "first", 5), entry("n", "second", 6)},
         {"a:ours@0", "n:second@6"}},
        {"ours twice: the later one is replaced",
         {entry("d", "early", 1), entry("x", "ours", 1), entry("d", "late", 1)},
         {entry("d", "theirs", 2)},
         {"d:early@1", "x:ours@1", "d:theirs@2"}},
        {"ours twice: compared with the later one",
         {entry("d", "early", 1), entry("d", "late", 9)},
         {entry("d", "theirs", 5)},
         {"d:early@1", "d:late@9"}},
        {"replaced twice in one merge",
         {entry("a", "ours", 1)},
         {entry("a", "second", 2), entry("a", "third", 3), entry("a", "older", 0)},
         {"a:third@3"}},
        {"ids differ in case and blanks",
         {entry("abc", "ours", 1)},
         {entry("ABC", "theirs", 2), entry("abc ", "theirs", 2)},
         {"abc:ours@1", "ABC:theirs@2", "abc :theirs@2"}},
        {"nothing is removed", {entry("a", "ours", 1)}, {}, {"a:ours@1"}},
    };
    for (const auto& c : cases) {
        Vault vault = vault_holding(c.ours);
        // Theirs is compared with its copy afterwards, so merge_from must leave its argument
        // unchanged.
        VaultData theirs{.items = c.theirs, .folders = {}};
        const VaultData before = theirs;
        vault.merge_from(theirs);
        EXPECT_EQ(stamped(vault), c.expected) << c.name;
        EXPECT_EQ(theirs, before) << c.name;
    }
}

TEST(MergeFrom, CopiesTheWinningEntryWhole) {
    Vault vault = vault_holding({entry("a", "ours", 1)});
    Item theirs = entry("a", "theirs", 7);
    theirs.created_at = -3;
    // The winner replaces the entire entry, so created_at and login come across too, not just the
    // title and time.
    theirs.login.emplace().password = "pw";
    vault.merge_from(VaultData{.items = {theirs}, .folders = {}});
    EXPECT_EQ(vault.data().items, std::vector<Item>{theirs});
}

// Merging keeps no record of deletions: an entry removed locally comes back when a copy taken
// before the removal is merged.
TEST(MergeFrom, DeletedEntryComesBack) {
    Vault vault = vault_holding({entry("a", "ours", 1)});
    const VaultData copy = vault.data();
    ASSERT_TRUE(vault.delete_item("a"));
    vault.merge_from(copy);
    EXPECT_EQ(stamped(vault), std::vector<std::string>{"a:ours@1"});
}

TEST(MergeFrom, OwnContentChangesNothing) {
    // The two "a" entries stay as they are: incoming "a"@1 loses to the last stored "a"@3, and
    // "a"@3 ties with it, so ours is kept.
    Vault vault = vault_holding({entry("a", "x", 1), entry("b", "y", 2), entry("a", "z", 3)});
    vault.merge_from(VaultData{.items = {}, .folders = {"Work"}});
    const VaultData copy = vault.data();
    vault.merge_from(copy);
    EXPECT_EQ(vault.data(), copy);
}

// Folder names compare exactly, so "work" differs from "Work", and a name repeated within one
// merge is added once.
TEST(MergeFrom, FoldersAppendedOnceByExactName) {
    Vault vault = empty_vault();
    vault.merge_from(VaultData{.items = {}, .folders = {"Work", "Home"}});
    vault.merge_from(VaultData{.items = {}, .folders = {"work", "New", "Work", "New", "Home"}});
    EXPECT_THAT(vault.data().folders, ElementsAre("Work", "Home", "work", "New"));
}

TEST(MergeFrom, ManyEntriesWithReallocation) {
    // Enough entries that this vault's list must grow; ids are long enough to live on the heap.
    std::vector<Item> ours, theirs;
    for (int i = 0; i < 500; ++i)
        ours.push_back(entry("entry-with-a-long-id-" + std::to_string(i), "o", 1));
    // Each id from 250 to 999 arrives twice, first at time 2 and then at time 3. Ids 250-499 are
    // replaced in place, first by "t" and then by "u". Ids 500-999 are appended with "t" and then
    // replaced by "u". That gives 1000 entries in id order.
    for (int i = 250; i < 1000; ++i)
        theirs.push_back(entry("entry-with-a-long-id-" + std::to_string(i), "t", 2));
    for (int i = 250; i < 1000; ++i)
        theirs.push_back(entry("entry-with-a-long-id-" + std::to_string(i), "u", 3));
    Vault vault = vault_holding(ours);
    vault.merge_from(VaultData{.items = theirs, .folders = {}});
    ASSERT_EQ(vault.data().items.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        const Item& item = vault.data().items[i];
        EXPECT_EQ(item.id, "entry-with-a-long-id-" + std::to_string(i));
        // Entries below 250 exist only in ours and keep "o".
        EXPECT_EQ(item.title, i < 250 ? "o" : "u");
    }
}

}  // namespace
}  // namespace selkwarden_core::vault
