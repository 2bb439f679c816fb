// What the zeroing leaves in memory: the bytes a text or a vector still holds past its size are
// the ones a size-long zeroing misses.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_wipe {
namespace {

constexpr std::string_view kShort = "hunter2!";  // fits inside the object
constexpr std::string_view kLong = "correct horse battery staple, and then some more";

// The text's whole buffer, past its size up to its capacity.
std::string_view buffer_of(const std::string& text) {
    return {text.data(), text.capacity()};
}

bool all_zero(std::string_view bytes) {
    return std::ranges::all_of(bytes, [](char b) { return b == 0; });
}

TEST(Wipe, ATextIsZeroedOverItsWholeCapacity) {
    struct Case {
        const char* what;
        std::string_view secret;
        std::function<void(std::string&)> leave;
    };
    const Case cases[] = {
        {"a short text moved from", kShort,
         [](std::string& t) { std::string taken(std::move(t)); }},
        {"a short text shrunk", kShort, [](std::string& t) { t.resize(2); }},
        {"a long text shrunk", kLong, [](std::string& t) { t.resize(3); }},
        {"a long text cleared", kLong, [](std::string& t) { t.clear(); }},
        {"a long text overwritten by a shorter one", kLong, [](std::string& t) { t = "abc"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text(c.secret);
        c.leave(text);
        // Past the size, the secret is still there.
        ASSERT_NE(buffer_of(text).find(c.secret.substr(4)), std::string_view::npos);
        const std::size_t capacity = text.capacity();
        wipe_texts(text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.capacity(), capacity);
        EXPECT_TRUE(all_zero(buffer_of(text)));
    }
}

// A short text's bytes live inside the vector's storage and stay there after the element is
// moved away or erased.
TEST(Wipe, AVectorIsZeroedOverItsWholeStorage) {
    std::vector<std::string> texts;
    texts.reserve(4);
    for (std::string_view text : {kShort, kLong, kShort})
        texts.emplace_back(text);
    std::string kept = std::move(texts[0]);
    texts.pop_back();
    const std::string_view storage(reinterpret_cast<const char*>(texts.data()),
                                   texts.capacity() * sizeof(std::string));
    ASSERT_NE(storage.find(kShort.substr(1)), std::string_view::npos);
    wipe_texts(texts);
    EXPECT_TRUE(texts.empty());
    EXPECT_TRUE(all_zero(storage));
    wipe_texts(kept);
}

}  // namespace
}  // namespace selkwarden_wipe
