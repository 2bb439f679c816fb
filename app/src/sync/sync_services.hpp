#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "endpoints.hpp"
#include "http_transport.hpp"
#include "peer_owner.hpp"

namespace selkwarden::sync {

// What sign-in and sync reach outside: the services' addresses, the HTTP client and the loopback
// listener's time limits. Tests replace any of them. The clock is the application's.
struct Services {
    Endpoints endpoints;
    std::shared_ptr<HttpTransport> transport;
    // A browser opens spare connections that send nothing; each gets this long to speak.
    std::chrono::milliseconds connection_read_limit{3000};
    // An abandoned sign-in frees the port and its worker after this long.
    std::chrono::milliseconds callback_wait_limit{std::chrono::minutes(5)};
    // The uid behind an accepted loopback connection; only the program's own user is served.
    std::function<std::expected<uid_t, std::string>(int connection)> peer_owner = sync::peer_owner;
};

// libcurl and the configured endpoints.
std::shared_ptr<const Services> default_services();

}  // namespace selkwarden::sync
