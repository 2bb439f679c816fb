// Property: percent_decode never fails and always gives well-formed UTF-8; text without
// '%' and '+' that is already well-formed comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "selkwarden_core/totp.hpp"

namespace {

// Well-formed UTF-8 after the Unicode standard's table of byte sequences.
bool is_well_formed_utf8(std::string_view text) {
    // A zero length marks a byte that cannot start a sequence: continuation bytes 0x80..0xBF, the
    // overlong leads 0xC0 and 0xC1, and 0xF5 and above. For example, 0xC3 gives 2, so one
    // continuation byte must follow within the text.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = byte(i);
        std::size_t length = b < 0x80                 ? 1
                             : b >= 0xC2 && b <= 0xDF ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // Only the first continuation byte gets a narrower range. 0xE0 needs at least 0xA0 and
        // 0xF0 at least 0x90, which rules out overlong forms. 0xED stops at 0x9F, which excludes
        // surrogates, and 0xF4 stops at 0x8F, which keeps code points at or below U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (b == 0xE0) {
            low = 0xA0;
        } else if (b == 0xED) {
            high = 0x9F;
        } else if (b == 0xF0) {
            low = 0x90;
        } else if (b == 0xF4) {
            high = 0x8F;
        }
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char c = byte(i + k);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string decoded = selkwarden_core::totp::percent_decode(text);
    if (!is_well_formed_utf8(decoded)) {
        std::abort();
    }
    // Identity is checked only for text with no escape or '+' that is already well-formed. Any
    // other input is allowed to change under decoding or U+FFFD replacement.
    if (text.find_first_of("%+") == std::string_view::npos && is_well_formed_utf8(text) &&
        decoded != text) {
        std::abort();
    }
    return 0;
}
