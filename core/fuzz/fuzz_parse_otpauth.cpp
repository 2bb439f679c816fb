// Property: an accepted link carries a normalised secret that decodes, and its label parts
// have no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selkwarden_core/totp.hpp"
#include "selkwarden_core/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace selkwarden_core;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = totp::parse_otpauth_uri(text);
    if (!parsed) {
        return 0;
    }
    if (!text.starts_with("otpauth://totp/") || parsed->secret.empty() ||
        totp::normalize_secret(parsed->secret) != parsed->secret ||
        !totp::decode_secret(parsed->secret) ||
        unicode::trim_white_space(parsed->account) != parsed->account) {
        std::abort();
    }
    if (!totp::code_for(*parsed, size)) {
        std::abort();
    }
    return 0;
}
