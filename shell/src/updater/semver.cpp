/*
 * Parses and orders semantic versions. parse_semver peels the text from the right: everything
 * after the first '+' is build metadata, then everything after the first '-' is the pre-release,
 * and the rest must be exactly three numbers. compare_precedence orders by the three numbers, then
 * by pre-release identifiers, and ignores build metadata.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace shell::updater {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, is_digit);
}

// A numeric part: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "0" passes, but "01" is refused.
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars reports values past 2^64-1, such as "18446744073709551616", as out of range, and
    // they are refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> split_identifiers(std::string_view s,
                                                          bool numeric_leading_zero_allowed) {
    std::vector<std::string> parts;
    while (true) {
        auto dot = s.find('.');
        auto part = s.substr(0, dot);
        // Empty identifiers are refused, so "1.0.0-" and "rc..1" fail.
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char))
            return std::nullopt;
        // Build identifiers may keep leading zeros ("build.007"), numeric pre-release ones may not
        // ("rc.01"); an alphanumeric one such as "0a" passes either way.
        if (!numeric_leading_zero_allowed && all_digits(part) && part.size() > 1 &&
            part.front() == '0')
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            return parts;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!split_identifiers(build, true))
            return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The core has no '-', so the first dash starts the pre-release, which may hold more dashes:
    // "1.0.0-x-y.1" gives ["x-y", "1"].
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = split_identifiers(text.substr(dash + 1), false);
        if (!pre)
            return std::nullopt;
        v.prerelease = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto n = parse_number(text.substr(0, dot));
        if (!n)
            return std::nullopt;
        *fields[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release outranks its pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
    if (a.prerelease.empty() && b.prerelease.empty())
        return std::strong_ordering::equal;
    if (a.prerelease.empty())
        return std::strong_ordering::greater;
    if (b.prerelease.empty())
        return std::strong_ordering::less;
    auto n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = a.prerelease[i];
        const auto& y = b.prerelease[i];
        bool xn = all_digits(x);
        bool yn = all_digits(y);
        if (xn && yn) {
            // Numeric identifiers have no leading zeros, so length orders them first.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one: "1" is less than "alpha".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Equal-length digit strings compare as text the same way as numbers; "2" against "10" was
        // already decided by length.
        if (auto c = x.compare(y); c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // When all shared identifiers are equal, more identifiers rank higher: "alpha" is less than
    // "alpha.1".
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace shell::updater
