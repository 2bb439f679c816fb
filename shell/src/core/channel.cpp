/*
 * Turns the page's channel reference into its numeric id. from_chars must use up every digit and
 * fit a uint32_t, so "__CHANNEL__:7x" and "__CHANNEL__:4294967296" both give nothing.
 */
#include "channel.hpp"

#include <charconv>

namespace shell {

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

}  // namespace shell
