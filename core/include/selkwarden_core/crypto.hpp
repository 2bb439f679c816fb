#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "selkwarden_core/error.hpp"
#include "selkwarden_core/secret_bytes.hpp"

// Argon2id key derivation and XChaCha20-Poly1305 sealing. Stateless; any thread.

namespace selkwarden_core::crypto {

inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t nonce_bytes = 24;
inline constexpr std::size_t tag_bytes = 16;
inline constexpr std::size_t salt_bytes = 16;

// Argon2id costs: memory in KiB, passes, lanes.
struct KdfParams {
    std::uint32_t m_cost = 65536;
    std::uint32_t t_cost = 3;
    std::uint32_t p_cost = 4;
    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// Costs are outside input (files come from the sync service too). These bounds admit every file
// this system writes and keep one derivation within about a second or two and 1 GiB.
// Lanes are bounded as the work is: 16 times what a new vault uses.
struct KdfLimits {
    std::uint32_t max_m_cost;  // KiB
    std::uint64_t max_work;    // m_cost * t_cost, KiB passes
    std::uint32_t max_p_cost;  // lanes
};
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr KdfLimits kdf_limits{64, 64 * 4, 64};
#else
inline constexpr KdfLimits kdf_limits{1024 * 1024, 16ull * 65536 * 3, 16 * 4};
#endif

enum class Lanes : std::uint8_t {
    Parallel,    // min(p_cost, hardware threads) threads
    Sequential,  // one thread
};

// Argon2id v0x13, 32-byte output, no secret, no associated data.
Result<SecretBytes> derive_key(std::span<const std::uint8_t> password,
                               std::span<const std::uint8_t> salt, const KdfParams& params,
                               Lanes lanes = Lanes::Parallel);
Result<SecretBytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                               const KdfParams& params, Lanes lanes = Lanes::Parallel);

struct Sealed {
    std::vector<std::uint8_t> nonce;  // 24 bytes
    std::vector<std::uint8_t> ct;     // ciphertext followed by the 16-byte tag
};

// Seals under a fresh random nonce with empty associated data.
Result<Sealed> encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plaintext);
// The same in place, no copy of the plaintext: `buffer` holds the plaintext followed by
// tag_bytes of room, afterwards the ciphertext and tag. Returns the nonce; on failure the
// plaintext is left as it was.
Result<std::vector<std::uint8_t>> encrypt_in_place(std::span<const std::uint8_t> key,
                                                   std::span<std::uint8_t> buffer);

// Opens `ct`; any fault (key or nonce size, short ct, tag mismatch) is WrongPasswordOrCorrupt.
Result<SecretBytes> decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> ct);
// The same in place, no second buffer: `buffer` holds the ciphertext followed by the tag,
// afterwards the plaintext in its first buffer.size() - tag_bytes bytes, which the caller wipes.
Result<void> decrypt_in_place(std::span<const std::uint8_t> key,
                              std::span<const std::uint8_t> nonce, std::span<std::uint8_t> buffer);

}  // namespace selkwarden_core::crypto
