/*
 * Computes TOTP codes: the secret is normalised and decoded from unpadded base32 into SecretBytes,
 * then the time-step counter is HMACed with OpenSSL and truncated to 6 to 8 decimal digits. HMAC
 * contexts come from a per-thread set of templates that already hold the chosen digest, and each
 * call works on its own copy. Every text or buffer that spells the key is zeroed before it is
 * dropped, error paths included.
 */
#include "selkwarden_core/totp.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>

#include "selkwarden_core/unicode.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core::totp {
namespace {

// The normalised secret text is as secret as the key it spells.
struct WipeOnExit {
    std::string& text;
    // Runs on every return from decode_secret, error paths included.
    ~WipeOnExit() { selkwarden_wipe::wipe_texts(text); }
};

// Base32 symbols: 'A'..'Z' give 0..25 and '2'..'7' give 26..31. Lowercase gives -1, which is why
// input is upper-cased first, and '=' padding is refused.
int base32_value(char ch) {
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A';
    }
    if (ch >= '2' && ch <= '7') {
        return ch - '2' + 26;
    }
    return -1;
}

// Sha1 and any value outside the enumerators map to SHA1.
const char* digest_name(TotpAlgorithm algorithm) {
    switch (algorithm) {
        case TotpAlgorithm::Sha256:
            return "SHA256";
        case TotpAlgorithm::Sha512:
            return "SHA512";
        case TotpAlgorithm::Sha1:
            break;
    }
    return "SHA1";
}

// Per thread, one unkeyed HMAC context per hash with its digest already chosen; each code
// works on a copy that is freed (and so cleansed) at once. Saves fetching the digest per call.
class HmacTemplates {
public:
    // If OpenSSL cannot fetch HMAC or set a digest, the slot stays null and fresh later returns
    // null, which hmac reports as a failure.
    HmacTemplates() {
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac_ == nullptr) {
            return;
        }
        for (auto algorithm : {TotpAlgorithm::Sha1, TotpAlgorithm::Sha256, TotpAlgorithm::Sha512}) {
            EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac_);
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                 const_cast<char*>(digest_name(algorithm)), 0),
                OSSL_PARAM_construct_end()};
            if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
                EVP_MAC_CTX_free(ctx);
                ctx = nullptr;
            }
            // Slots are indexed by the enum value, so each algorithm's value must be below the
            // array size of 3.
            templates_[static_cast<std::size_t>(algorithm)] = ctx;
        }
    }
    ~HmacTemplates() {
        for (EVP_MAC_CTX* ctx : templates_) {
            EVP_MAC_CTX_free(ctx);
        }
        EVP_MAC_free(mac_);
    }
    HmacTemplates(const HmacTemplates&) = delete;
    HmacTemplates& operator=(const HmacTemplates&) = delete;

    // A fresh context for `algorithm`, owned by the caller; null when OpenSSL fails.
    EVP_MAC_CTX* fresh(TotpAlgorithm algorithm) const {
        EVP_MAC_CTX* ctx = templates_[static_cast<std::size_t>(algorithm)];
        return ctx == nullptr ? nullptr : EVP_MAC_CTX_dup(ctx);
    }

private:
    EVP_MAC* mac_ = nullptr;
    std::array<EVP_MAC_CTX*, 3> templates_{};
};

struct MacContext {
    EVP_MAC_CTX* ctx;
    ~MacContext() { EVP_MAC_CTX_free(ctx); }
};

using Mac = std::array<unsigned char, EVP_MAX_MD_SIZE>;

Result<std::size_t> hmac(TotpAlgorithm algorithm, const crypto::SecretBytes& key,
                         const std::array<unsigned char, 8>& message, Mac& out) {
    // thread_local gives each thread its own templates, built on that thread's first code, so
    // threads never share a context.
    thread_local const HmacTemplates templates;
    MacContext mac{templates.fresh(algorithm)};
    // An empty key needs a non-null pointer: null means "keep the previous key".
    static const unsigned char no_key = 0;
    const unsigned char* key_data = key.empty() ? &no_key : key.data();
    std::size_t length = 0;
    // Each step must return 1; the first failure short-circuits into one "HMAC failed" error, and
    // MacContext frees the copy on every path.
    if (mac.ctx == nullptr || EVP_MAC_init(mac.ctx, key_data, key.size(), nullptr) != 1 ||
        EVP_MAC_update(mac.ctx, message.data(), message.size()) != 1 ||
        EVP_MAC_final(mac.ctx, out.data(), &length, out.size()) != 1) {
        return std::unexpected(VaultError::crypto("HMAC failed"));
    }
    // The length is the digest size: 20 for SHA1, 32 for SHA256, 64 for SHA512.
    return length;
}

constexpr std::array<std::uint32_t, 9> powers_of_ten = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

}  // namespace

// Spaces are removed and letters upper-cased, so "jbsw y3dp" becomes "JBSWY3DP"; the intermediate
// copy is wiped.
std::string normalize_secret(std::string_view text) {
    std::string compact = unicode::remove_white_space(text);
    std::string upper = unicode::to_upper_full(compact);
    selkwarden_wipe::wipe_texts(compact);
    return upper;
}

Result<crypto::SecretBytes> decode_secret(std::string_view text) {
    std::string symbols = normalize_secret(text);
    WipeOnExit wipe{symbols};
    // 1, 3 or 6 leftover symbols cannot end on a whole byte; 2, 4, 5 or 7 leftover symbols carry
    // 1, 2, 3 or 4 bytes.
    switch (symbols.size() % 8) {
        case 1:
        case 3:
        case 6:
            return std::unexpected(VaultError::invalid_totp_secret());
        default:
            break;
    }
    // Example: 8 symbols are 40 bits, exactly 5 bytes; 2 symbols are 10 bits, giving 1 byte and 2
    // leftover bits.
    crypto::SecretBytes key(symbols.size() * 5 / 8);
    std::size_t written = 0;
    std::uint32_t pending = 0;  // the low `bits` bits not yet written
    int bits = 0;
    for (char ch : symbols) {
        int value = base32_value(ch);
        if (value < 0) {
            return std::unexpected(VaultError::invalid_totp_secret());
        }
        // pending never holds more than 12 bits: at most 7 left over plus 5 new.
        pending = (pending << 5) | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            key.data()[written++] = static_cast<std::uint8_t>(pending >> bits);
            pending &= (1u << bits) - 1;
        }
    }
    // A canonical encoding pads its last symbol with zero bits.
    if (pending != 0) {
        return std::unexpected(VaultError::invalid_totp_secret());
    }
    return key;
}

Result<std::string> generate_code(std::string_view secret, std::uint64_t time, std::uint64_t period,
                                  std::uint32_t digits, TotpAlgorithm algorithm) {
    const crypto::SecretBytes key = SELKWARDEN_TRY(decode_secret(secret));
    // A period of 0 would divide by zero, so it counts as 1; digits outside 6..8 are clamped into
    // that range.
    std::uint64_t step = period == 0 ? 1 : period;
    std::uint32_t width = digits < 6 ? 6 : (digits > 8 ? 8 : digits);

    // Example: time 59 with period 30 gives counter 1, sent as an 8-byte big-endian message ending
    // in 01.
    std::uint64_t counter = time / step;
    std::array<unsigned char, 8> message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<unsigned char>(counter >> (8 * (7 - i)));
    }

    Mac mac{};
    const std::size_t length = SELKWARDEN_TRY(hmac(algorithm, key, message, mac));
    // Dynamic truncation: the low nibble of the last MAC byte picks where 4 bytes are read; the
    // offset is at most 15, so the read ends by byte 18, inside even a 20-byte SHA1 MAC.
    std::size_t offset = mac[length - 1] & 0x0F;
    // The top bit is masked off, leaving a 31-bit value.
    std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                          (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                          static_cast<std::uint32_t>(mac[offset + 3]);

    // Example: a value of 1234567890 with width 6 gives 567890; a result of 4321 is left-padded to
    // "004321".
    std::string code = std::to_string(value % powers_of_ten[width]);
    code.insert(0, width - code.size(), '0');
    return code;
}

// Passes the item's stored period, digits and algorithm unchanged; generate_code applies its
// fallbacks.
Result<std::string> code_for(const model::TotpData& data, std::uint64_t time) {
    return generate_code(data.secret, time, data.period, data.digits, data.algorithm);
}

}  // namespace selkwarden_core::totp
