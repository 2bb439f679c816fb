/*
 * Decides whether a page may run a shell command. check_shell_command refuses a name missing from
 * the capability's command list, then a window missing from its window list, then remote content
 * when the capability is local-only; the first failing check gives the refusal text the page sees.
 * For opener's open_url it also needs a string url that one of the capability's scope patterns
 * matches. parse_shell_command_name picks out that one command, and matches_pattern does the star
 * matching.
 */
#include "capability_check.hpp"

#include <algorithm>

namespace shell {

std::optional<ShellCommandName> parse_shell_command_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // A bar first or last leaves an empty group or command, so "plugin:|x" and "plugin:x|" are
    // refused. Only the first bar splits: "plugin:a|b|c" gives group "a" and command "b|c".
    auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size())
        return std::nullopt;
    return ShellCommandName{name.substr(0, bar), name.substr(bar + 1)};
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last star: linear in practice, no recursion.
    std::size_t p = 0, t = 0;
    // star holds the last '*' seen and resume the text position it was tried at; on a mismatch
    // that star takes one more character and matching starts again after it.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // For "a*c" against "abc": 'c' fails against 'b', so the star takes 'b', t becomes 2,
            // and 'c' then matches 'c'.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string not_provided_text(std::string_view name) {
    return "Command " + std::string(name) + " is allowed but not provided by this shell";
}

std::expected<void, std::string> check_shell_command(const Capability& capability,
                                                     const CallSite& site, std::string_view name,
                                                     const nlohmann::json& args) {
    const std::string quoted = std::string(name);
    if (std::ranges::find(capability.commands, name) == capability.commands.end())
        return std::unexpected("Command " + quoted + " not allowed by capability " +
                               capability.identifier);
    if (std::ranges::find(capability.windows, site.window) == capability.windows.end())
        return std::unexpected("Command " + quoted + " not allowed for window " +
                               std::string(site.window));
    if (capability.local_content_only && site.origin != ContentOrigin::Local)
        return std::unexpected("Command " + quoted + " not allowed for remote content");

    auto parsed = parse_shell_command_name(name);
    // Only this command has a scope; every other name, including one not shaped like
    // "plugin:GROUP|COMMAND", passes after the three list checks.
    if (parsed && parsed->group == "opener" && parsed->command == "open_url") {
        // Arguments that are not an object, or that lack a string url, are refused rather than let
        // through unchecked.
        auto it = args.is_object() ? args.find("url") : args.end();
        if (it == args.end() || !it->is_string())
            return std::unexpected("Command " + quoted + " needs a url to check against its scope");
        const auto& url = it->get_ref<const std::string&>();
        // An empty scope list allows no URL.
        bool allowed = std::ranges::any_of(
            capability.opener_url_scope,
            [&](const std::string& pattern) { return matches_pattern(pattern, url); });
        if (!allowed)
            return std::unexpected("URL " + url + " is not allowed by the opener's scope");
    }
    return {};
}

}  // namespace shell
