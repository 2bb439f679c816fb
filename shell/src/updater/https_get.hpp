#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater.hpp"

namespace shell::updater {

struct HttpsRequest {
    std::string url{};
    std::string extra_ca_pem{};              // trusted besides the system's; test builds only
    std::optional<std::size_t> max_bytes{};  // a longer body fails the request
    DownloadEvents* events = nullptr;        // optional progress callbacks
};

// GET over HTTPS (TLS 1.2 or newer), following redirects only to HTTPS; a status other
// than 2xx fails.
std::expected<std::vector<std::uint8_t>, std::string> https_get(const HttpsRequest& request);

}  // namespace shell::updater
