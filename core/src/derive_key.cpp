/*
 * Turns a password and salt into a key_bytes key with libargon2's Argon2id, version 1.3. Costs are
 * checked first against libargon2's own bounds and the kdf_limits caps, so an oversized file is
 * refused before any memory is taken; the working memory then comes from the huge-page callbacks.
 * A thread count is picked per call, and libargon2 error codes become lower-case texts inside
 * VaultError::crypto.
 */
#include <argon2.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <thread>

#include "huge_page_memory.hpp"
#include "selkwarden_core/crypto.hpp"
#include "selkwarden_try/try.hpp"

namespace selkwarden_core::crypto {

namespace {

// libargon2's largest allowed lane count, 2^24 - 1.
constexpr std::uint32_t max_lanes = 16777215;

// Codes listed here get the project's own wording; any other code falls back to libargon2's
// message.
std::string message_for(int code) {
    switch (code) {
        case ARGON2_PWD_TOO_LONG:
            return "password is too long";
        case ARGON2_SALT_TOO_SHORT:
            return "salt is too short";
        case ARGON2_SALT_TOO_LONG:
            return "salt is too long";
        case ARGON2_MEMORY_ALLOCATION_ERROR:
            return "memory allocation error";
        case ARGON2_THREAD_FAIL:
            return "threading failure";
        default: {
            // libargon2's own texts are capitalised sentences; keep them in our lower-case style.
            std::string text = argon2_error_message(code);
            if (!text.empty()) {
                text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            }
            return text;
        }
    }
}

Result<void> check_costs(const KdfParams& params) {
    // Argon2 needs at least 8 blocks per lane: with p_cost 4, m_cost 31 is refused as 31 / 8 = 3 <
    // 4, while 32 passes.
    if (params.m_cost < 8 || params.m_cost / 8 < params.p_cost) {
        return std::unexpected(VaultError::crypto("memory cost is too small"));
    }
    if (params.t_cost == 0) {
        return std::unexpected(VaultError::crypto("time cost is too small"));
    }
    if (params.p_cost == 0) {
        return std::unexpected(VaultError::crypto("not enough threads"));
    }
    if (params.p_cost > max_lanes) {
        return std::unexpected(VaultError::crypto("too many threads"));
    }
    if (params.m_cost > kdf_limits.max_m_cost) {
        return std::unexpected(VaultError::crypto("memory cost is too large"));
    }
    // The product is taken in 64 bits so two large 32-bit costs cannot overflow before the
    // comparison.
    if (std::uint64_t{params.m_cost} * params.t_cost > kdf_limits.max_work) {
        return std::unexpected(VaultError::crypto("time cost is too large"));
    }
    if (params.p_cost > kdf_limits.max_p_cost) {
        return std::unexpected(VaultError::crypto("lane count is too large"));
    }
    return {};
}

// libargon2 starts one thread per lane for each of the four slices of every pass. Below this
// many blocks per slice of a lane, starting the thread costs more than the work it does, and a
// file with small memory and many passes would spend minutes on thread starts alone.
constexpr std::uint32_t min_blocks_per_thread = 1024;

std::uint32_t thread_count(const KdfParams& params, Lanes mode) {
    const std::uint32_t lanes = params.p_cost;
    // Example: m_cost 65536 with 4 lanes gives 65536 / 4 / 4 = 4096 blocks per slice, enough for
    // threads; m_cost 8192 gives 512 and runs on one thread.
    const std::uint32_t blocks_per_slice = params.m_cost / lanes / ARGON2_SYNC_POINTS;
    if (mode == Lanes::Sequential || blocks_per_slice < min_blocks_per_thread) {
        return 1;
    }
    // hardware_concurrency may report 0, hence the floor of 1; the count never exceeds the lane
    // count.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return std::min(lanes, static_cast<std::uint32_t>(hardware));
}

}  // namespace

Result<SecretBytes> derive_key(std::span<const std::uint8_t> password,
                               std::span<const std::uint8_t> salt, const KdfParams& params,
                               Lanes lanes) {
    SELKWARDEN_TRY(check_costs(params));
    // libargon2 keeps lengths in 32-bit fields, so longer inputs are refused here before the casts
    // below would truncate them.
    constexpr std::size_t max_length = std::numeric_limits<std::uint32_t>::max();
    if (password.size() > max_length) {
        return std::unexpected(VaultError::crypto(message_for(ARGON2_PWD_TOO_LONG)));
    }
    if (salt.size() > max_length) {
        return std::unexpected(VaultError::crypto(message_for(ARGON2_SALT_TOO_LONG)));
    }

    // The output lives in SecretBytes, so it is zeroed if this returns early or the caller drops
    // it.
    SecretBytes key(key_bytes);
    argon2_context context{};
    context.out = key.data();
    context.outlen = key_bytes;
    // libargon2 only reads these; it clears them only when asked to by flags.
    context.pwd = const_cast<std::uint8_t*>(password.data());
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.t_cost = params.t_cost;
    context.m_cost = params.m_cost;
    context.lanes = params.p_cost;
    context.threads = thread_count(params, lanes);
    context.version = ARGON2_VERSION_13;
    // Working memory is mapped through the huge-page callbacks rather than libargon2's default
    // allocator.
    context.allocate_cbk = allocate_huge_pages;
    context.free_cbk = free_huge_pages;
    context.flags = ARGON2_DEFAULT_FLAGS;

    // Any failure code, including allocation and thread failures, becomes a crypto error with the
    // text from message_for.
    if (const int code = argon2_ctx(&context, Argon2_id); code != ARGON2_OK) {
        return std::unexpected(VaultError::crypto(message_for(code)));
    }
    return key;
}

// Passes the text's bytes unchanged, with no encoding conversion, so the same characters in a
// different byte form give a different key.
Result<SecretBytes> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                               const KdfParams& params, Lanes lanes) {
    return derive_key(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), salt,
        params, lanes);
}

}  // namespace selkwarden_core::crypto
