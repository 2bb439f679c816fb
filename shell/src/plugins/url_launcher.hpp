#pragma once

#include <expected>
#include <string>

namespace shell {

// Hands url to the user's default handler for it (browser, mail program), which gets the
// environment this process was given. On the main loop.
std::expected<void, std::string> launch_default_handler(const std::string& url);

}  // namespace shell
