/*
 * Builds the texts the shell reports when a command cannot take its arguments, each one by joining
 * fixed phrases with the command name, the key and the reason.
 */
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The shell's texts for arguments that a command cannot take.

namespace shell {

// The parts one after another, as one text.
inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view reason) {
    // For example, key "name", command "open" and reason "x" give "invalid args `name` for command
    // `open`: x".
    return joined({"invalid args `", key, "` for command `", command, "`: ", reason});
}

inline std::string missing_key_reason(std::string_view command, std::string_view key) {
    return joined({"command ", command, " missing required key ", key});
}

inline std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return joined({"command ", command, " expected a value for key ", key,
                   " but the IPC call used a bytes payload"});
}

inline std::string command_not_found_text(std::string_view name) {
    return joined({"Command ", name, " not found"});
}

}  // namespace shell
