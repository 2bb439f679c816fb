/*
 * Builds a random version-4 UUID. Sixteen bytes come from the random source, and the version and
 * variant bits are forced. The bytes are then written as lower-case hex with hyphens before bytes
 * 4, 6, 8 and 10, giving the 36-character 8-4-4-4-12 form.
 */
#include "uuid.hpp"

#include <array>
#include <cstdint>

#include "selkwarden_core/random.hpp"
#include "selkwarden_try/try.hpp"

namespace selkwarden_core::vault {

Result<std::string> new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    SELKWARDEN_TRY(random::fill(bytes));
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10

    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace selkwarden_core::vault
