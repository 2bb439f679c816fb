#pragma once

#include <cstdint>
#include <functional>

namespace selkwarden::sync {

// Whole seconds since the Unix epoch, fraction dropped; 0 when the clock stands before it.
std::int64_t now();

using SyncClock = std::function<std::int64_t()>;

// When a token received at `received_at` stops being used: 30 seconds before the service's own
// expiry; 600 seconds are assumed when the reply gave no positive lifetime.
std::int64_t expires_at(std::int64_t received_at, std::int64_t expires_in);

}  // namespace selkwarden::sync
