/*
 * Supplies random bytes through a replaceable source: fill calls whichever Source is installed,
 * which is the getrandom-based system_source unless a ScopedSource has swapped another in for its
 * lifetime; its destructor restores the previous one.
 */
#include "selkwarden_core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <utility>

namespace selkwarden_core::random {

namespace {

Source& current_source() {
    static Source source = system_source;
    return source;
}

}  // namespace

bool system_source(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so the loop runs until the span is full; an
    // interruption by a signal is retried and any other error gives false.
    while (done < out.size()) {
        // getrandom blocks only until the pool is initialised once after boot.
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

Result<void> fill(std::span<std::uint8_t> out) {
    if (!current_source()(out)) {
        return std::unexpected(VaultError::random_unavailable());
    }
    return {};
}

ScopedSource::ScopedSource(Source source) : previous_(std::exchange(current_source(), source)) {}

ScopedSource::~ScopedSource() {
    current_source() = std::move(previous_);
}

}  // namespace selkwarden_core::random
