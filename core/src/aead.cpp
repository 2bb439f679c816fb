#include <sodium.h>

#include "selkwarden_core/crypto.hpp"
#include "selkwarden_core/random.hpp"

namespace selkwarden_core::crypto {

namespace {

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<Sealed> encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext) {
    Sealed sealed;
    sealed.nonce.resize(nonce_bytes);
    if (auto filled = random::fill(sealed.nonce); !filled) {
        return std::unexpected(filled.error());
    }
    if (!sodium_ready() || key.size() != key_bytes ||
        plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    // One buffer with room for the tag; sealed in place.
    sealed.ct.reserve(plaintext.size() + tag_bytes);
    sealed.ct.assign(plaintext.begin(), plaintext.end());
    sealed.ct.resize(plaintext.size() + tag_bytes);
    unsigned long long size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.ct.data(), &size, sealed.ct.data(),
                                                   plaintext.size(), nullptr, 0, nullptr,
                                                   sealed.nonce.data(), key.data()) != 0) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    return sealed;
}

Result<SecretBytes> decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> ct) {
    if (nonce.size() != nonce_bytes || ct.size() < tag_bytes || key.size() != key_bytes ||
        !sodium_ready()) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    SecretBytes plain(ct.size() - tag_bytes);
    // libsodium verifies the tag before writing anything to the output.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            plain.data(), nullptr, ct.data(), plain.size(), ct.data() + plain.size(), nullptr, 0,
            nonce.data(), key.data()) != 0) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    return plain;
}

}  // namespace selkwarden_core::crypto
