#pragma once

#include <string>
#include <string_view>

// The shell's texts for arguments that a command cannot take.

namespace shell {

inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

inline std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

inline std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " expected a value for key ";
    text += key;
    text += " but the IPC call used a bytes payload";
    return text;
}

inline std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

}  // namespace shell
