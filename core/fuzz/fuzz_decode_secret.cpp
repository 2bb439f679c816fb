// Property: decode_secret accepts exactly the texts whose normalised form is an unpadded
// base32 encoding, and re-encoding the key gives that normalised form back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selkwarden_core/totp.hpp"

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Packs bits into a buffer and emits five at a time from the top, padding the final partial group
// on the right with zero bits. The uint32_t drops old high bits, but fewer than 13 low bits are
// ever read. One byte gives two characters: five bits, then three bits plus two zeros.
std::string encode_unpadded(const std::uint8_t* data, std::size_t size) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += alphabet[(buffer >> bits) & 31];
        }
    }
    if (bits > 0) {
        out += alphabet[(buffer << (5 - bits)) & 31];
    }
    return out;
}

bool is_unpadded_base32(std::string_view text) {
    std::size_t remainder = text.size() % 8;
    // n bytes give ceil(8n / 5) characters, which for n = 1 to 5 is 2, 4, 5, 7 and 8. A length
    // leaving a remainder of 1, 3 or 6 modulo 8 therefore never occurs.
    if (remainder == 1 || remainder == 3 || remainder == 6) {
        return false;
    }
    for (char ch : text) {
        if (alphabet.find(ch) == std::string_view::npos) {
            return false;
        }
    }
    if (text.empty()) {
        return true;
    }
    // The bits of the last character beyond a whole byte must be zero: two characters hold 10
    // bits, which is one byte, so the last character's low 2 bits must be clear.
    int spare_bits = static_cast<int>(text.size() * 5 % 8);
    auto last = static_cast<unsigned>(alphabet.find(text.back()));
    return (last & ((1u << spare_bits) - 1)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace selkwarden_core;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string normalised = totp::normalize_secret(text);
    auto key = totp::decode_secret(text);
    if (key.has_value() != is_unpadded_base32(normalised)) {
        std::abort();
    }
    if (key && encode_unpadded(key->data(), key->size()) != normalised) {
        std::abort();
    }
    // Whatever the other arguments, all derived from the input length, a code must come out
    // exactly when the secret decodes.
    auto code = totp::generate_code(text, size, size % 3, static_cast<std::uint32_t>(size % 11),
                                    totp::TotpAlgorithm::Sha512);
    if (code.has_value() != key.has_value()) {
        std::abort();
    }
    return 0;
}
