#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace shell {

// The page's bridge script posts each call as one JSON text:
//   {"token": T, "cmd": NAME, "payload": "json" | "bytes", "data": TEXT}
// T is the secret the shell handed to the script of the window's top frame; a message without
// it comes from elsewhere (another frame) and is refused. The text arrives as UTF-8 bytes with
// their length, so a NUL or an escaped character stays part of the text.
std::expected<Invocation, std::string> parse_bridge_message(std::string_view message,
                                                            std::string_view token);

// The text a message without the right token is refused with.
inline constexpr std::string_view kForeignCallText =
    "Command refused: not from the application's page";

}  // namespace shell
