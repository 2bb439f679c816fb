/*
 * SecretBytes owns a zero-initialised heap buffer and zeroes it before each release: on
 * destruction, on a move assignment over it, and on wipe.
 */
#include "selkwarden_core/secret_bytes.hpp"

#include <algorithm>
#include <utility>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core::crypto {

SecretBytes::SecretBytes(std::size_t size)
    : bytes_(size == 0 ? nullptr : new std::uint8_t[size]()), size_(size) {}

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
    SecretBytes secret(bytes.size());
    std::copy(bytes.begin(), bytes.end(), secret.data());
    return secret;
}

// The source is left empty with size 0, so its destructor has nothing to wipe.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Self-move does nothing; otherwise the old contents are zeroed before the new buffer is
    // taken.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() {
    if (bytes_) {
        selkwarden_wipe::wipe_bytes(bytes_.get(), size_);
    }
    bytes_.reset();
    size_ = 0;
}

}  // namespace selkwarden_core::crypto
