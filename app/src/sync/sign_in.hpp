#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app_files.hpp"
#include "sync_clock.hpp"
#include "sync_records.hpp"
#include "sync_services.hpp"

// Sign-in through the system browser: OpenID Connect authorisation code with PKCE (S256) for
// the public client, the browser coming back to a listener on 127.0.0.1:43117.

namespace selkwarden::sync {

// How many connections the listener holds at once while they have not spoken; beyond it the
// oldest makes room, as if its time were up.
inline constexpr std::size_t kHeldConnectionLimit = 64;

// The values made for one sign-in; zeroed with it.
struct PkceValues {
    std::string verifier;   // 64 characters of unpadded URL-safe base64
    std::string challenge;  // 43: the SHA-256 of the verifier's characters
    std::string state;      // 22
    // 43: the one-time path below /start/ that the browser is opened on. The opener's URL stands
    // in the browser's command line, which every local user can read, so it carries no value of
    // the authorisation; the listener answers it with the redirect to the authorize URL.
    std::string start_token;
    ~PkceValues();
};
std::expected<PkceValues, std::string> make_pkce_values();
std::string code_challenge(std::string_view verifier);

// Letters, digits and "-._~" stay; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);

std::string authorize_url(std::string_view issuer, const PkceValues& values);

// What the browser is opened on: the listener's start address with the one-time token.
std::string start_url(const PkceValues& values);

// Shows a URL in the system browser.
using UrlOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// The whole sign-in, the browser opened through `open_url`; the session is stored in `app`'s
// data directory before it is returned, its expiry counted on `clock`.
std::expected<Session, std::string> pkce_login(const AppFiles& app,
                                               std::shared_ptr<const Services> services,
                                               const WallClock& clock, const UrlOpener& open_url);

std::expected<TokenResp, std::string> exchange_code(const Services& services, std::string_view code,
                                                    std::string_view verifier);

struct UserData {
    std::string sub;
    std::string name;
};
std::expected<UserData, std::string> userinfo(const Services& services,
                                              std::string_view access_token);

}  // namespace selkwarden::sync
