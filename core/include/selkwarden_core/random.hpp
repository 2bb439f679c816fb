#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "selkwarden_core/error.hpp"

namespace selkwarden_core::random {

// Fills `out` completely or reports failure.
using Source = std::function<bool(std::span<std::uint8_t> out)>;

// The kernel's random source (getrandom); false when it cannot deliver.
bool system_source(std::span<std::uint8_t> out);

// Fills `out` from the current source; RandomUnavailable when it fails.
Result<void> fill(std::span<std::uint8_t> out);

// Replaces the source for the guard's lifetime, so tests can make it fail. Not for concurrent use
// with other guards.
class ScopedSource {
public:
    explicit ScopedSource(Source source);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

private:
    Source previous_;
};

}  // namespace selkwarden_core::random
