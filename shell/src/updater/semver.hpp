#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater {

// MAJOR.MINOR.PATCH[-pre][+build] as Semantic Versioning 2.0.0 defines it.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers
    std::string build;                    // kept, but never compared
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, a pre-release ranks below its release.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace shell::updater
