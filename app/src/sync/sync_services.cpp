/*
 * Builds the production Services from the configured endpoints and a libcurl transport, keeping
 * the struct's default time limits and peer check.
 */
#include "sync_services.hpp"

#include "curl_transport.hpp"

namespace selkwarden::sync {

std::shared_ptr<const Services> default_services() {
    auto services = std::make_shared<Services>();
    services->endpoints = configured_endpoints();
    services->transport = std::make_shared<CurlTransport>();
    return services;
}

}  // namespace selkwarden::sync
