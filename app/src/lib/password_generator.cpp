/*
 * Builds the alphabet from the lower-case letters plus the chosen groups, then maps random bytes
 * onto it by rejection sampling, wiping every buffer that held random bytes.
 */
#include "password_generator.hpp"

#include <algorithm>
#include <array>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden {

std::expected<std::string, std::string> generate_password(
    std::uint64_t length, bool uppercase, bool digits, bool symbols,
    const selkwarden_core::random::Source& source) {
    std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    if (uppercase)
        alphabet += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (digits)
        alphabet += "0123456789";
    if (symbols)
        alphabet += "!@#$%^&*()-_=+[]{}:;,.?";

    // With every group chosen n is 85, 256 % 85 = 1, and the limit is 255; with letters only n is
    // 26 and the limit is 234, so each letter is hit by exactly 9 byte values.
    const std::size_t n = alphabet.size();
    // A length of 3 becomes 6, and a length of 500 becomes 128.
    const std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 6, 128));
    // Bytes at or above the limit would favour the first characters.
    const unsigned limit = 256 - 256 % n;

    std::string password;
    password.reserve(wanted);
    std::array<std::uint8_t, 64> batch{};
    while (password.size() < wanted) {
        // On a failed draw the partial password and the batch are wiped before the error is
        // returned.
        if (!source(batch)) {
            selkwarden_wipe::wipe_texts(password);
            selkwarden_wipe::wipe_bytes(batch.data(), batch.size());
            return std::unexpected(std::string("Zufallsquelle fehlt"));
        }
        for (std::uint8_t byte : batch) {
            if (byte >= limit)
                continue;
            password.push_back(alphabet[byte % n]);
            if (password.size() == wanted)
                break;
        }
    }
    selkwarden_wipe::wipe_bytes(batch.data(), batch.size());
    return password;
}

}  // namespace selkwarden
