/*
 * Declares the argument reader that plugins build for one call and command. It is then asked for
 * keys by type, and each answer is either the value or the shell's argument-error text.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace shell {

// Reads the arguments of a shell command; failures are the shell's argument-error texts.
class PluginArguments {
public:
    PluginArguments(const Invocation& call, std::string_view command);

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::uint64_t, std::string> unsigned_number(std::string_view key) const;
    std::expected<std::int32_t, std::string> integer_or(std::string_view key,
                                                        std::int32_t fallback) const;
    std::expected<std::uint32_t, std::string> channel(std::string_view key) const;

private:
    std::expected<const nlohmann::json*, std::string> value(std::string_view key) const;
    std::string error(std::string_view key, std::string_view reason) const;

    // m_call and m_command are a reference and a view, so the reader must not outlive the
    // Invocation and command text it was built from. m_args is null for a bytes payload.
    const Invocation& m_call;
    std::string_view m_command;
    nlohmann::json m_args;
};

}  // namespace shell
