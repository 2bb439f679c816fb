#pragma once

#include <cstdint>

#include "selkwarden_core/clock.hpp"

namespace selkwarden::sync {

using selkwarden_core::vault::WallClock;

// The application's clock as sign-in and sync count time: signed whole seconds since the Unix
// epoch (0 before it, as the clock itself gives), capped at the largest signed value.
std::int64_t now(const WallClock& clock);

// When a token received at `received_at` stops being used: 30 seconds before the service's own
// expiry; 600 seconds are assumed when the reply gave no positive lifetime.
std::int64_t expires_at(std::int64_t received_at, std::int64_t expires_in);

}  // namespace selkwarden::sync
