/*
 * Fills an updater configuration from compile-time build constants: a single endpoint, the public
 * key and an extra CA certificate in PEM, each copied into an owned string.
 */
#include "update_settings.hpp"

#include "bundle_build_settings.hpp"

namespace bundle {

shell::UpdaterConfig update_settings() {
    shell::UpdaterConfig updater;
    updater.endpoints = {std::string(build_settings::kUpdateEndpoint)};
    updater.public_key = std::string(build_settings::kUpdatePublicKey);
    updater.extra_ca_pem = std::string(build_settings::kTestCaPem);
    return updater;
}

}  // namespace bundle
