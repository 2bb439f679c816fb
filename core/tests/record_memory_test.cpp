// What reading a list costs in memory. This binary's operator new and delete keep count of the
// bytes held and their peak, and search every freed block for a watched text: the count after
// a list's first element believes the text, which may fail at the next element, and a list
// that grows must free none of its elements' bytes unwiped.

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_core/model.hpp"
#include "selkwarden_record/arguments.hpp"

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};
std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> freed_with_watched{0};

void note_allocated(void* block) noexcept {
    const auto size = static_cast<std::int64_t>(::malloc_usable_size(block));
    const std::int64_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

// `asked`: the size the block was asked for, when the caller tells it. Only those bytes are
// searched: malloc's slack past them may still hold what an earlier block left there.
void note_freed(void* block, std::optional<std::size_t> asked) noexcept {
    if (!block)
        return;
    const std::size_t size = ::malloc_usable_size(block);
    if (watching.load(std::memory_order_relaxed) &&
        ::memmem(block, asked.value_or(size), watched.data(), watched.size()) != nullptr)
        freed_with_watched.fetch_add(1, std::memory_order_relaxed);
    held.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    void* block = std::malloc(std::max<std::size_t>(size, 1));
    if (!block)
        throw std::bad_alloc();
    note_allocated(block);
    return block;
}

void release(void* block, std::optional<std::size_t> asked = std::nullopt) noexcept {
    note_freed(block, asked);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t size) noexcept {
    release(block, size);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t size) noexcept {
    release(block, size);
}

// Shaped as the arguments of the command that saves an entry, and wiped as they are.
struct EntryArguments {
    selkwarden_core::model::Item item;
};
void wipe_texts(EntryArguments& arguments) {
    selkwarden_core::model::wipe_texts(arguments.item);
}
template <>
struct selkwarden_record::Schema<EntryArguments> {
    static constexpr std::string_view name = "EntryArguments";
    static constexpr auto fields = std::tuple{
        field("item", &EntryArguments::item, Presence::Required),
    };
};

namespace {

using namespace selkwarden_core;
using selkwarden_wipe::wipe_texts;

// Bytes held at the most during `read`, beyond what was held before it.
std::int64_t peak_during(const std::function<void()>& read) {
    const std::int64_t before = held.load();
    peak = before;
    read();
    return peak.load() - before;
}

// `head`, a first element, then ",1" up to about `size` bytes, then `tail`.
std::string hostile_list(std::string_view head, std::size_t size, std::string_view tail) {
    std::string text;
    text.reserve(size + head.size() + tail.size());
    text.append(head);
    while (text.size() < size)
        text.append(",1");
    text.append(tail);
    return text;
}

template <class T>
std::string text_rules(std::string_view text) {
    auto read = selkwarden_record::read_text<T>(text);
    return read ? "read" : read.error();
}

template <class T>
std::string parsed_value_rules(std::string_view text) {
    auto read = selkwarden_record::read_as_parsed<T>(text);
    return read ? "read" : read.error();
}

std::string as_arguments(std::string_view text) {
    auto read = selkwarden_record::read_arguments<EntryArguments>(text);
    return read ? "read" : std::string(read.error().key) + ": " + read.error().reason;
}

// A list whose second element is already of the wrong type, followed by half a million commas:
// while it is read, what the reader holds stays within a few times the text, and the fault is
// told with the reader's usual text.
TEST(RecordMemory, AHostileListCostsAtMostSixTimesItsText) {
    constexpr std::size_t size = std::size_t{1} << 20;
    // Goal for any such argument: at most six times its size while it is read.
    constexpr std::int64_t most = 6 * static_cast<std::int64_t>(size);
    const std::string fields_error = "invalid type: integer `1`, expected struct CustomField";
    const std::string item_error = "invalid type: integer `1`, expected struct Item";
    const std::string folder_error = "invalid type: integer `1`, expected a string";
    const std::string fields =
        R"({"id":"x","kind":"login","title":"t","login":{"custom_fields":[["",""])";
    const struct {
        std::string name;
        std::string text;
        std::function<std::string(std::string_view)> read;
        std::string error;  // under the text rules followed by a position
    } cases[] = {
        {"custom fields of an entry's arguments",
         hostile_list(R"({"item":)" + fields, size, "]}}}"), as_arguments, "item: " + fields_error},
        {"custom fields of an entry", hostile_list(fields, size, "]}}"), text_rules<model::Item>,
         fields_error},
        {"entries of a vault", hostile_list(R"({"items":[["","login",""])", size, "]}"),
         text_rules<model::VaultData>, item_error},
        {"entries of a vault as a parsed value",
         hostile_list(R"({"items":[["","login",""])", size, "]}"),
         parsed_value_rules<model::VaultData>, item_error},
        {"folders of a vault", hostile_list(R"({"folders":["")", size, "]}"),
         text_rules<model::VaultData>, folder_error},
        {"folders of a vault as a parsed value", hostile_list(R"({"folders":["")", size, "]}"),
         parsed_value_rules<model::VaultData>, folder_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        const std::int64_t bytes = peak_during([&] { outcome = c.read(c.text); });
        EXPECT_TRUE(outcome == c.error || outcome.starts_with(c.error + " at line 1 column "))
            << outcome;
        EXPECT_LE(bytes, most) << "held " << bytes << " bytes for " << c.text.size();
    }
}

// The secrets of a list read under the text rules, each taken with `secret`; the list is wiped
// before it is dropped.
template <class T, class Secret>
std::vector<std::string> secrets_of(std::string_view text, Secret secret) {
    auto read = selkwarden_record::read_text<std::vector<T>>(text);
    if (!read) {
        ADD_FAILURE() << read.error();
        return {};
    }
    EXPECT_EQ(read->capacity(), read->size());
    std::vector<std::string> secrets;
    secrets.reserve(read->size());
    for (const auto& element : *read)
        secrets.push_back(secret(element));
    wipe_texts(*read);
    return secrets;
}

// Lists of elements smaller in text than in memory: room for them is made in steps, and the
// steps free no element's bytes unwiped (a short text lives inside the list's storage).
TEST(RecordMemory, AListThatGrowsFreesNoElementUnwiped) {
    const auto list = [](std::size_t count, std::string_view before, std::string_view after) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) {
            text += i == 0 ? "" : ",";
            text += std::string(before) + "pw:geheim" + std::to_string(i % 10) + std::string(after);
        }
        return text + "]";
    };
    constexpr std::size_t count = 3000;
    const struct {
        std::string name;
        std::string text;
        std::function<std::vector<std::string>(std::string_view)> read;
    } cases[] = {
        {"texts", list(count, "\"", "\""),
         [](std::string_view text) {
             return secrets_of<std::string>(text, [](const std::string& s) { return s; });
         }},
        {"custom fields", list(count, R"(["n",")", R"("])"),
         [](std::string_view text) {
             return secrets_of<model::CustomField>(
                 text, [](const model::CustomField& field) { return field.value; });
         }},
        {"entries", list(count, R"(["","login","",false,null,{"password":")", R"("}])"),
         [](std::string_view text) {
             return secrets_of<model::Item>(
                 text, [](const model::Item& item) { return item.login->password; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Not the first byte: a short text moved from keeps all of its bytes but that one.
        watched = "geheim";
        freed_with_watched = 0;
        watching = true;
        const std::vector<std::string> secrets = c.read(c.text);
        watching = false;
        EXPECT_EQ(freed_with_watched.load(), 0);
        ASSERT_EQ(secrets.size(), count);
        EXPECT_EQ(secrets[count - 1], "pw:geheim" + std::to_string((count - 1) % 10));
    }
}

}  // namespace
