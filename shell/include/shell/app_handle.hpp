#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

// What a command reaches of the running application: the async run time, the URL opener and
// the state registered at start. The data directory is the application's own
// (selkwarden::AppHandle), resolved without a window so headless tests and tools share it.
// Implemented by the window shell; tests can implement it without a window.

namespace shell {

class Runtime;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual Runtime& runtime() = 0;
    // Hands url to the user's default handler (browser, mail program).
    virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_of(typeid(T)));
    }

protected:
    virtual std::shared_ptr<void> state_of(std::type_index type) const = 0;
};

}  // namespace shell
