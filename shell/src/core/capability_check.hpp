#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"

// The permission check every shell command ("plugin:GROUP|COMMAND") passes before it runs.

namespace shell {

enum class ContentOrigin { Local, Remote };

struct CallSite {
    std::string_view window;  // label of the calling window
    ContentOrigin origin = ContentOrigin::Local;
};

struct ShellCommandName {
    std::string_view group;
    std::string_view command;
};

// "plugin:opener|open_url" -> {"opener", "open_url"}; nullopt for any other shape.
std::optional<ShellCommandName> parse_shell_command_name(std::string_view name);

// "*" stands for any text (also none); every other character stands for itself.
bool matches_pattern(std::string_view pattern, std::string_view text);

// Refusals come back as the text the page receives.
std::expected<void, std::string> check_shell_command(const Capability& capability,
                                                     const CallSite& site, std::string_view name,
                                                     const nlohmann::json& args);

std::string not_provided_text(std::string_view name);

}  // namespace shell
