#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"

typedef struct _JSCValue JSCValue;

namespace shell {

// The page's bridge script posts each call as an object of four strings:
//   {token: T, cmd: NAME, payload: "json" | "bytes", data: TEXT}
// T is the secret the shell handed to the script of the window's top frame; a message without
// it comes from elsewhere (another frame) and is refused. For "json", TEXT is the arguments'
// JSON text; for "bytes", their base64. No envelope is parsed: the arguments' text is read once
// from the message and moved into the call.
struct BridgeMessage {
    // Each as UTF-8 bytes with their length (a NUL stays part of the text); nothing when the
    // member is missing or not a string.
    std::optional<std::string> token;
    std::optional<std::string> cmd;
    std::optional<std::string> payload;
    std::optional<std::string> data;
};

// The call in a message whose texts are read. The arguments are moved out of message.data;
// every text left in the message is zeroed, whatever the outcome.
std::expected<Invocation, std::string> parse_bridge_message(BridgeMessage& message,
                                                            std::string_view token);

// The call in the value the page posted. A text that is not well-formed Unicode (a lone
// surrogate, which its conversion to UTF-8 would silently end at) is refused.
std::expected<Invocation, std::string> read_bridge_message(JSCValue* message,
                                                           std::string_view token);

// The text a message without the right token is refused with.
inline constexpr std::string_view kForeignCallText =
    "Command refused: not from the application's page";

}  // namespace shell
