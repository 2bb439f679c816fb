#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app_files.hpp"
#include "secret_text.hpp"
#include "selkwarden_core/vault.hpp"
#include "sync_clock.hpp"
#include "sync_records.hpp"
#include "sync_services.hpp"

// One synchronisation with the vault sync service: the access token (refreshed when it has
// expired, and once more when the service refuses it), then a first upload or up to four
// rounds of download, merge and upload.

namespace selkwarden::sync {

using selkwarden_core::vault::Vault;
using selkwarden_core::vault::VaultData;

inline constexpr int kSyncAttempts = 4;
inline constexpr std::size_t kMaxVaultReply = std::size_t(256) << 20;
inline constexpr std::size_t kMaxOtherReply = std::size_t(1) << 20;

inline constexpr std::string_view kNotSignedIn = "Nicht mit TovimID angemeldet.";
inline constexpr std::string_view kSessionExpired = "Sitzung abgelaufen — bitte neu anmelden.";
inline constexpr std::string_view kRefreshFailed =
    "Token-Refresh fehlgeschlagen — bitte neu anmelden.";

// Both vault and blob after a merge; neither after a first upload.
struct SyncResult {
    std::optional<Vault> vault;
    std::optional<std::string> blob;
    std::uint64_t revision = 0;
};

// The session is read from and recorded in `app`'s data directory; `clock` tells whether its
// token has expired.
std::expected<SyncResult, std::string> run_sync(const AppFiles& app,
                                                std::shared_ptr<const Services> services,
                                                const WallClock& clock, SecretText master_password,
                                                VaultData local, std::string local_text);

// The session whose access token may be used now: the stored one while it lasts, otherwise
// refreshed. One refresh at a time: a run that waited for another's finds the new token.
std::expected<Session, std::string> usable_session(const AppFiles& app, const Services& services,
                                                   const WallClock& clock);

struct Stored {
    std::uint64_t revision = 0;
};
struct Conflict {};
using PutOutcome = std::variant<Stored, Conflict>;

std::expected<PutOutcome, std::string> put_blob(const Services& services,
                                                std::string_view access_token,
                                                std::string_view blob, std::uint64_t base_revision);

}  // namespace selkwarden::sync
