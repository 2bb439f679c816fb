/*
 * Supplies the service base URLs and the PEM roots for TLS from the build settings; environment
 * overrides and extra certificate authorities exist only in a test build.
 */
#include "endpoints.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sync_build_settings.hpp"

namespace selkwarden::sync {
namespace {

#ifdef SELKWARDEN_SYNC_TEST_SETTINGS
// An unset or empty variable falls back to the built-in value.
std::string setting(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : std::string(built_in);
}
#endif

}  // namespace

Endpoints configured_endpoints() {
#ifdef SELKWARDEN_SYNC_TEST_SETTINGS
    return {setting("SELKWARDEN_ISSUER", build::kIssuer),
            setting("SELKWARDEN_API_BASE", build::kApiBase)};
#else
    return {std::string(build::kIssuer), std::string(build::kApiBase)};
#endif
}

std::expected<std::string, std::string> trusted_roots() {
    std::string roots(build::public_web_roots());
#ifdef SELKWARDEN_SYNC_TEST_SETTINGS
    // The "\n" keeps one PEM block's end line from running into the next block's begin line.
    roots.append("\n").append(build::test_ca());
    if (const char* file = std::getenv("SELKWARDEN_EXTRA_CA_FILE"); file && *file) {
        std::ifstream in(file, std::ios::binary);
        // A named file that cannot be opened fails the whole call; it is not skipped.
        if (!in.is_open())
            return std::unexpected(std::string("cannot read the CA file ") + file);
        std::ostringstream text;
        text << in.rdbuf();
        roots.append("\n").append(text.str());
    }
#endif
    return roots;
}

}  // namespace selkwarden::sync
