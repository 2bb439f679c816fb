#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_files.hpp"
#include "sync_records.hpp"

// The stored sign-in, "sync_session.json" in the data directory, owner-only. Every
// read-modify-write holds an advisory lock on a file beside it, so a sign-out, a sign-in, a
// refresh and the recording of a revision never undo one another, also across two processes.

namespace selkwarden::sync {

using Done = std::expected<void, std::string>;

inline constexpr std::string_view kSessionFileName = "sync_session.json";

// Creates the data directory with missing parents.
std::expected<std::filesystem::path, std::string> session_path(const AppFiles& app);

// Absent when there is no file or it cannot be read as a Session.
std::optional<Session> load_session(const AppFiles& app);

// The file's text, without white space, fields in order.
std::string session_text(const Session& session);

// Holds one of the two advisory locks beside the session file until destroyed.
class SessionLock {
public:
    enum class Kind {
        File,     // held only for one read-modify-write of the file; never across the network
        Refresh,  // held across a token refresh, so only one refresh runs at a time
    };
    static std::expected<SessionLock, std::string> take(const AppFiles& app, Kind kind);
    SessionLock(SessionLock&& other) noexcept;
    SessionLock& operator=(SessionLock&&) = delete;
    ~SessionLock();

private:
    SessionLock(selkwarden_files::FileSystem& files, int fd) : files_(&files), fd_(fd) {}
    selkwarden_files::FileSystem* files_;
    int fd_;
};

// Replaces the whole file with the session (a new sign-in), keeping the last_revision of the
// session stored before, whatever account it belonged to. Gives the session as stored.
std::expected<Session, std::string> store_signed_in(const AppFiles& app, Session session);

// Writes the session over the file: the caller holds the File lock.
Done save_session_locked(const AppFiles& app, const Session& session);

// Whether save_session_locked could replace the file now; changes nothing. Asked before a
// refresh, so that no refresh token is spent whose successor could not be stored.
Done check_session_replaceable(const AppFiles& app);

// Sets last_revision of the stored session when it is of the account `sub`, also after a new
// sign-in of that account; no session, or one of another account, is left alone: success.
Done update_last_rev(const AppFiles& app, std::uint64_t revision, std::string_view sub);

// Removes the file if it exists; without one nothing is created, not even the lock.
Done clear_session(const AppFiles& app);

}  // namespace selkwarden::sync
