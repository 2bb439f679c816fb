/*
 * Seals and opens byte buffers with libsodium's XChaCha20-Poly1305 AEAD, with no associated data.
 * encrypt and encrypt_in_place draw a fresh random nonce on each call and return it for the caller
 * to store beside the ciphertext; decrypt and decrypt_in_place need that nonce back. Every
 * refusal, whether a bad length, a failed libsodium start or a tag mismatch, surfaces as the same
 * wrong_password_or_corrupt error.
 */
#include <sodium.h>

#include <algorithm>

#include "selkwarden_core/crypto.hpp"
#include "selkwarden_core/random.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core::crypto {

namespace {

// sodium_init runs once, on the first call from any function here; a failed start is cached too
// and never retried, so every later call is refused.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<std::vector<std::uint8_t>> encrypt_in_place(std::span<const std::uint8_t> key,
                                                   std::span<std::uint8_t> buffer) {
    std::vector<std::uint8_t> nonce(nonce_bytes);
    SELKWARDEN_TRY(random::fill(nonce));
    // buffer holds the plaintext followed by tag_bytes of spare room, so a buffer shorter than
    // tag_bytes cannot be valid. The nonce is already drawn, so a random failure is reported
    // before these checks.
    if (!sodium_ready() || key.size() != key_bytes || buffer.size() < tag_bytes ||
        buffer.size() - tag_bytes > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    unsigned long long size = 0;
    // Combined mode writes the ciphertext over the plaintext and the tag into the last tag_bytes,
    // so the whole buffer becomes the sealed text.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(buffer.data(), &size, buffer.data(),
                                                   buffer.size() - tag_bytes, nullptr, 0, nullptr,
                                                   nonce.data(), key.data()) != 0) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    return nonce;
}

Result<Sealed> encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext) {
    Sealed sealed;
    // Ten plaintext bytes give a ct of 10 + tag_bytes: the copy fills the front and the tail is
    // left for the tag.
    sealed.ct.resize(plaintext.size() + tag_bytes);
    std::ranges::copy(plaintext, sealed.ct.begin());
    auto nonce = encrypt_in_place(key, sealed.ct);
    if (!nonce) {
        selkwarden_wipe::wipe_bytes(sealed.ct.data(), sealed.ct.size());  // still the plaintext
        return std::unexpected(nonce.error());
    }
    sealed.nonce = std::move(*nonce);
    return sealed;
}

Result<SecretBytes> decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> ct) {
    if (nonce.size() != nonce_bytes || ct.size() < tag_bytes || key.size() != key_bytes ||
        !sodium_ready()) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    // The output has room for the message only: the last tag_bytes of ct are the tag, passed
    // separately to the detached call.
    SecretBytes plain(ct.size() - tag_bytes);
    // libsodium verifies the tag before writing anything to the output.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            plain.data(), nullptr, ct.data(), plain.size(), ct.data() + plain.size(), nullptr, 0,
            nonce.data(), key.data()) != 0) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    return plain;
}

Result<void> decrypt_in_place(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> nonce, std::span<std::uint8_t> buffer) {
    if (nonce.size() != nonce_bytes || buffer.size() < tag_bytes || key.size() != key_bytes ||
        !sodium_ready()) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    // On success the first size bytes hold the plaintext and the trailing tag bytes are left as
    // they were.
    const std::size_t size = buffer.size() - tag_bytes;
    // The tag is verified before anything is written; the key stream is then applied in place.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(buffer.data(), nullptr, buffer.data(),
                                                            size, buffer.data() + size, nullptr, 0,
                                                            nonce.data(), key.data()) != 0) {
        return std::unexpected(VaultError::wrong_password_or_corrupt());
    }
    return {};
}

}  // namespace selkwarden_core::crypto
