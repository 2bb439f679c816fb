/*
 * Tests parse_semver and compare_precedence. It checks that each part is parsed, that malformed
 * text is refused and edge forms accepted, that a strictly ascending list compares correctly in
 * both directions, and that build metadata never changes the order.
 */
#include <gtest/gtest.h>

#include "semver.hpp"

using shell::updater::compare_precedence;
using shell::updater::parse_semver;

namespace {

// If either text fails to parse, the failure is recorded with both texts.
std::strong_ordering order(const char* a, const char* b) {
    auto x = parse_semver(a);
    auto y = parse_semver(b);
    EXPECT_TRUE(x && y) << a << " / " << b;
    return compare_precedence(*x, *y);
}

}  // namespace

TEST(UpdaterSemVer, ParsesAllParts) {
    // The pre-release is split at dots, and hyphens stay inside an identifier. Everything after
    // '+' is kept as one string.
    auto v = parse_semver("1.22.333-rc.1.x-y+build.7-z");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 22u);
    EXPECT_EQ(v->patch, 333u);
    EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, "build.7-z");
}

// 18446744073709551616 is one more than the largest 64-bit unsigned value, 18446744073709551615,
// which AcceptsEdgeForms accepts.
TEST(UpdaterSemVer, RefusesMalformedVersions) {
    for (const char* text :
         {"",          "1",      "1.0",        "1.0.0.0",  "v1.0.0",
          " 1.0.0",    "1.0.0 ", "01.0.0",     "1.00.0",   "1.0.00",
          "1.0.0-",    "1.0.0+", "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b",
          "1.0.0+a+b", "1..0",   "-1.0.0",     "1.0.-1",   "18446744073709551616.0.0",
          "1.0.0-é"}) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
}

TEST(UpdaterSemVer, AcceptsEdgeForms) {
    // Leading zeros are allowed in build metadata and in alphanumeric pre-release parts.
    for (const char* text :
         {"0.0.0", "18446744073709551615.0.0", "1.0.0+001", "1.0.0-0a", "1.0.0--", "1.0.0-0"}) {
        EXPECT_TRUE(parse_semver(text)) << text;
    }
}

TEST(UpdaterSemVer, PrecedenceFollowsSemVer) {
    // Each is strictly lower than the next.
    const char* ascending[] = {"0.2.0",       "0.2.1",         "0.10.0",
                               "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.9.0",       "1.10.0",        "2.0.0"};
    // 15 entries give 14 adjacent pairs, each checked both ways. Numeric identifiers compare as
    // numbers (beta.2 < beta.11), and a pre-release ranks below its release.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(order(ascending[i], ascending[i + 1]), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(order(ascending[i + 1], ascending[i]), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(UpdaterSemVer, BuildMetadataDoesNotCount) {
    EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
    EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1"), std::strong_ordering::equal);
    // Build metadata is ignored, so 1.0.0+zzz still ranks below 1.0.1.
    EXPECT_EQ(order("1.0.0+zzz", "1.0.1"), std::strong_ordering::less);
}
