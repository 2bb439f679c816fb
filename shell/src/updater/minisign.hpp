#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::updater {

// Checks a minisign signature file (its text) over `data` against `public_key`, the base64
// of a two-line minisign public key file. Only prehashed ("ED") signatures pass.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view signature_file,
                                                 std::string_view public_key);

// The same over the whole content of the open file `fd`, read piece by piece from its start.
std::expected<void, std::string> verify_minisign_file(int fd, std::string_view signature_file,
                                                      std::string_view public_key);

}  // namespace shell::updater
