#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater.hpp"

namespace shell::updater {

struct HttpsRequest {
    std::string url{};
    std::string extra_ca_pem{};                // trusted besides the system's; test builds only
    std::optional<std::uint64_t> max_bytes{};  // a longer body fails the request
    std::string too_large_text{};              // its text; empty: one naming the URL and bound
    DownloadEvents* events = nullptr;          // optional progress callbacks
};

// Takes each piece of the body as it arrives; an error text ends the transfer with that text.
using BodySink = std::function<std::optional<std::string>(std::span<const std::uint8_t>)>;

// GET over HTTPS (TLS 1.2 or newer), following redirects only to HTTPS; a status other
// than 2xx fails. The body goes to `sink` piece by piece, never whole into memory.
std::expected<void, std::string> https_fetch(const HttpsRequest& request, const BodySink& sink);

// The same, with the whole body in memory: for small answers only (bound them by max_bytes).
std::expected<std::vector<std::uint8_t>, std::string> https_get(const HttpsRequest& request);

}  // namespace shell::updater
