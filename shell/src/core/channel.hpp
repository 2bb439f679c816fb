#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {

// The page passes an event channel as "__CHANNEL__:" followed by its decimal id.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

}  // namespace shell
