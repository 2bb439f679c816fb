#pragma once

#include <expected>
#include <string>
#include <string_view>

// What a command reaches of the running application: the async run time and the URL opener.
// The data directory is the application's own, resolved without a
// window so headless tests and tools share it.
// Implemented by the window shell; tests can implement it without a window.

namespace shell {

class Runtime;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual Runtime& runtime() = 0;
    // Hands url to the user's default handler (browser, mail program).
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace shell
