#pragma once

#include <expected>
#include <string>

namespace selkwarden::sync {

inline constexpr std::string_view kClientId = "selkwarden";
inline constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:43117";
inline constexpr std::string_view kRedirectUri = "http://127.0.0.1:43117/callback";
inline constexpr std::string_view kScope = "openid profile";
inline constexpr unsigned short kLoopbackPort = 43117;

// The base URLs of the sign-in service and of the vault sync service.
struct Endpoints {
    std::string issuer;    // no path, no trailing slash
    std::string api_base;  // path "/vault", no trailing slash
};

// The build settings; a test build lets SELKWARDEN_ISSUER and SELKWARDEN_API_BASE replace them.
Endpoints configured_endpoints();

// The certificate authorities a server certificate is checked against, as one PEM text: the
// public web roots compiled in; a test build adds its test CA and the PEM file named by
// SELKWARDEN_EXTRA_CA_FILE.
std::expected<std::string, std::string> trusted_roots();

}  // namespace selkwarden::sync
