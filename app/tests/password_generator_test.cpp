/*
 * Checks generate_password. The length is clamped to 6..128, and lower case is always part of the
 * alphabet while upper case, digits and symbols are added in that order. Each random byte below
 * the largest multiple of the alphabet size that fits in 256 is mapped by modulo, and higher bytes
 * are skipped. Bytes are drawn in 64-byte batches. ScriptedSource feeds set batches and logs every
 * request, so skipping, mapping and failure can be traced exactly.
 */
#include "password_generator.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

namespace selkwarden {
namespace {

// Hands out scripted batches, then fails; records the size of every request.
class ScriptedSource {
public:
    explicit ScriptedSource(std::vector<std::vector<std::uint8_t>> batches)
        : batches_(batches.begin(), batches.end()) {}

    // The lambda captures this, so the ScriptedSource must outlive every call made through the
    // returned source.
    selkwarden_core::random::Source source() {
        return [this](std::span<std::uint8_t> out) {
            // The request is logged before the empty check, so a failing request is recorded too.
            requests.push_back(out.size());
            if (batches_.empty())
                return false;
            auto batch = batches_.front();
            batches_.pop_front();
            // The batch is trimmed or zero-padded to the requested size, so the copy always fills
            // out exactly.
            batch.resize(out.size(), 0);
            std::copy(batch.begin(), batch.end(), out.begin());
            return true;
        };
    }

    std::vector<std::size_t> requests;

private:
    std::deque<std::vector<std::uint8_t>> batches_;
};

bool all_in(std::string_view text, std::string_view alphabet) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// Asked lengths below 6 give 6, and anything above 128 gives 128, up to UINT64_MAX.
TEST(PasswordGeneratorTest, LengthIsClampedToSixThrough128) {
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 6}, {5, 6}, {6, 6}, {20, 20}, {128, 128}, {129, 128}, {UINT64_MAX, 128}};
    for (auto [asked, expected] : cases) {
        auto password = generate_password(asked, true, true, true);
        ASSERT_TRUE(password);
        EXPECT_EQ(password->size(), expected) << asked;
    }
}

TEST(PasswordGeneratorTest, CharactersComeOnlyFromTheChosenGroups) {
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = "0123456789";
    const std::string symbols = "!@#$%^&*()-_=+[]{}:;,.?";
    for (int options = 0; options < 8; ++options) {
        // Bits 0, 1 and 2 choose upper case, digits and symbols. All eight combinations are tried,
        // with lower case always allowed.
        bool u = options & 1, d = options & 2, s = options & 4;
        std::string alphabet = lower + (u ? upper : "") + (d ? digits : "") + (s ? symbols : "");
        auto password = generate_password(128, u, d, s);
        ASSERT_TRUE(password);
        EXPECT_TRUE(all_in(*password, alphabet)) << *password;
    }
}

TEST(PasswordGeneratorTest, BytesAtOrAboveTheLimitAreSkippedAndTheRestMappedModuloTheAlphabet) {
    // Upper case only: 52 characters, limit 208.
    std::vector<std::uint8_t> batch(64, 255);
    batch[0] = 0;    // 'a'
    batch[1] = 208;  // skipped
    batch[2] = 207;  // 207 % 52 = 51: 'Z'
    batch[3] = 52;   // 'a'
    batch[4] = 26;   // 'A'
    batch[5] = 25;   // 'z'
    batch[6] = 1;    // 'b'
    // One batch is enough here: six usable bytes appear before the 255 filler, and 255 is above
    // the limit of 208.
    ScriptedSource random({batch});
    auto password = generate_password(6, true, false, false, random.source());
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, "aZaAzb");
}

// 26 + 26 + 10 + 23 = 85 characters, and 3 × 85 = 255 is the limit, so only byte 255 is skipped.
// Byte 84 maps to '?' and byte 0 maps to 'a'.
TEST(PasswordGeneratorTest, AllGroupsSkipOnlyByte255) {
    std::vector<std::uint8_t> batch(64, 255);
    batch[10] = 254;  // 254 % 85 = 84: '?'
    batch[20] = 85;   // 'a'
    batch[30] = 84;
    batch[40] = 0;
    batch[50] = 170;  // 'a'
    batch[63] = 62;   // '!'
    ScriptedSource random({batch});
    auto password = generate_password(6, true, true, true, random.source());
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, "?a?aa!");
}

// The limit is 9 × 26 = 234, so two whole batches give nothing and the third gives all eight
// characters. Each request is 64 bytes even though only 8 are needed.
TEST(PasswordGeneratorTest, UsedUpBatchesAreFollowedByFurther64ByteBatches) {
    std::vector<std::uint8_t> skipped(64, 250);  // all above 234 for lower case only
    std::vector<std::uint8_t> useful(64, 2);     // 'c'
    ScriptedSource random({skipped, skipped, useful});
    auto password = generate_password(8, false, false, false, random.source());
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, "cccccccc");
    EXPECT_EQ(random.requests, (std::vector<std::size_t>{64, 64, 64}));
}

// A source that fails at once and one that fails after a partly useful batch give the same error
// text. A password with only one character is never returned.
TEST(PasswordGeneratorTest, FailingSourceAnswersItsTextAlsoAfterEarlierBatches) {
    ScriptedSource fails_at_once({});
    EXPECT_EQ(generate_password(10, true, true, true, fails_at_once.source()),
              std::unexpected(std::string("Zufallsquelle fehlt")));

    std::vector<std::uint8_t> partial(64, 255);
    partial[0] = 1;
    ScriptedSource fails_later({partial});
    EXPECT_EQ(generate_password(10, false, false, false, fails_later.source()),
              std::unexpected(std::string("Zufallsquelle fehlt")));
}

}  // namespace
}  // namespace selkwarden
