/*
 * Reads typed values out of a call's arguments for a named command. The constructor parses a JSON
 * payload once. Each accessor goes through value(), which refuses a bytes payload or a missing
 * key, and then checks the type. Every failure is worded by invalid_args_text with the key and the
 * command.
 */
#include "plugin_arguments.hpp"

#include "channel.hpp"
#include "selkwarden_try/try.hpp"
#include "shell/arguments.hpp"

namespace shell {

PluginArguments::PluginArguments(const Invocation& call, std::string_view command)
    : m_call(call),
      m_command(command),
      m_args(call.payload == Payload::Json ? nlohmann::json::parse(call.arguments, nullptr, false)
                                           : nlohmann::json()) {}

std::string PluginArguments::error(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, m_command, reason);
}

std::expected<const nlohmann::json*, std::string> PluginArguments::value(
    std::string_view key) const {
    if (m_call.payload == Payload::Bytes)
        return std::unexpected(error(key, bytes_payload_reason(m_command, key)));
    if (!m_args.is_object())
        return std::unexpected(error(key, missing_key_reason(m_command, key)));
    auto it = m_args.find(key);
    if (it == m_args.end())
        return std::unexpected(error(key, missing_key_reason(m_command, key)));
    return &*it;
}

std::expected<std::string, std::string> PluginArguments::text(std::string_view key) const {
    const nlohmann::json* v = SELKWARDEN_TRY(value(key));
    if (!v->is_string())
        return std::unexpected(
            error(key, "invalid type: " + std::string(v->type_name()) + ", expected a string"));
    return v->get<std::string>();
}

std::expected<std::uint64_t, std::string> PluginArguments::unsigned_number(
    std::string_view key) const {
    const nlohmann::json* v = SELKWARDEN_TRY(value(key));
    // nlohmann stores a parsed non-negative integer as unsigned, so 5 passes while -1 and 1.5 are
    // refused.
    if (!v->is_number_unsigned())
        return std::unexpected(error(key, "invalid type: " + std::string(v->type_name()) +
                                              ", expected an unsigned integer"));
    return v->get<std::uint64_t>();
}

std::expected<std::int32_t, std::string> PluginArguments::integer_or(std::string_view key,
                                                                     std::int32_t fallback) const {
    // Only a missing key in a JSON object falls back: "{}" gives fallback, while a bytes payload
    // or non-object arguments still fail in value().
    if (m_call.payload == Payload::Json && m_args.is_object() && !m_args.contains(key))
        return fallback;
    const nlohmann::json* v = SELKWARDEN_TRY(value(key));
    // 3000000000 is an integer but larger than INT32_MAX, so it is refused here rather than
    // wrapped.
    if (!v->is_number_integer() || v->get<std::int64_t>() < INT32_MIN ||
        v->get<std::int64_t>() > INT32_MAX)
        return std::unexpected(
            error(key, "invalid type: " + std::string(v->type_name()) + ", expected i32"));
    return static_cast<std::int32_t>(v->get<std::int64_t>());
}

std::expected<std::uint32_t, std::string> PluginArguments::channel(std::string_view key) const {
    // The key is read as text first, so a non-string gets the string type error before the
    // reference format is checked.
    const std::string reference = SELKWARDEN_TRY(text(key));
    auto id = parse_channel_reference(reference);
    if (!id)
        return std::unexpected(
            error(key, "invalid value: expected a channel reference \"__CHANNEL__:<id>\""));
    return *id;
}

}  // namespace shell
