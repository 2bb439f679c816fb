/*
 * Reads, writes and removes the stored sign-in under advisory flock locks on hidden files beside
 * it. Each read-modify-write takes the File lock through lock_session_file, reads with
 * read_session and writes back with write_session, which replaces the file atomically with
 * owner-only permissions. SessionLock owns the lock's descriptor: moving it hands the descriptor
 * over, and destroying it closes the descriptor, which releases the lock. A file that cannot be
 * read, is not well-formed UTF-8 or does not parse counts as no session.
 */
#include "session_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "private_directory.hpp"
#include "secret_text.hpp"
#include "selkwarden_core/unicode.hpp"
#include "selkwarden_files/read_file.hpp"
#include "selkwarden_files/replace_file.hpp"
#include "selkwarden_try/try.hpp"

namespace selkwarden::sync {
namespace {

// For "dir/sync_session.json" this gives "dir/.sync_session.json.lock" or
// "dir/.sync_session.json.refresh".
std::filesystem::path lock_path(const std::filesystem::path& session, SessionLock::Kind kind) {
    const char* suffix = kind == SessionLock::Kind::File ? ".lock" : ".refresh";
    return session.parent_path() / ("." + session.filename().string() + suffix);
}

std::optional<Session> read_session(const AppFiles& app, const std::filesystem::path& path) {
    auto text = selkwarden_files::read_whole_file(app.files(), path);
    if (!text)
        return std::nullopt;
    SecretText kept(std::move(*text));
    // Any change made by the conversion means the bytes were not well-formed UTF-8. The converted
    // copy holds the secret too, so it is wiped before the result is used.
    std::string checked = selkwarden_core::unicode::to_well_formed(kept.view());
    const bool well_formed = checked == kept.view();
    selkwarden_wipe::wipe_texts(checked);
    if (!well_formed)
        return std::nullopt;
    auto session = selkwarden_record::read_text<Session>(kept.view());
    if (!session)
        return std::nullopt;
    return std::move(*session);
}

Done write_session(const AppFiles& app, const std::filesystem::path& path, const Session& session) {
    SecretText text(session_text(session));
    return selkwarden_files::replace_file_atomically(app.files(), path, text.view(),
                                                     selkwarden_files::kOwnerOnly,
                                                     selkwarden_files::ExistingFile::TakesNewMode);
}

}  // namespace

std::expected<std::filesystem::path, std::string> session_path(const AppFiles& app) {
    const std::filesystem::path directory = SELKWARDEN_TRY(app.data_directory());
    SELKWARDEN_TRY(create_private_directories(app.files(), directory));
    return directory / kSessionFileName;
}

std::optional<Session> load_session(const AppFiles& app) {
    auto path = session_path(app);
    if (!path)
        return std::nullopt;
    return read_session(app, *path);
}

std::string session_text(const Session& session) {
    return selkwarden_record::write(session);
}

std::expected<SessionLock, std::string> SessionLock::take(const AppFiles& app, Kind kind) {
    const std::filesystem::path path = SELKWARDEN_TRY(session_path(app));
    selkwarden_files::FileSystem& files = app.files();
    // O_CREAT makes the lock file on first use; its content is never read or written.
    int fd = files.open(lock_path(path, kind).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(selkwarden_files::system_error_text(errno));
    // flock blocks until no other process holds the lock, and an interrupted wait is retried.
    while (files.flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // errno is saved before close, which may overwrite it.
        int error_number = errno;
        files.close(fd);
        return std::unexpected(selkwarden_files::system_error_text(error_number));
    }
    return SessionLock(files, fd);
}

// The moved-from lock gets -1, so only the new owner closes the descriptor.
SessionLock::SessionLock(SessionLock&& other) noexcept
    : files_(other.files_), fd_(std::exchange(other.fd_, -1)) {}

SessionLock::~SessionLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0)
        files_->close(fd_);
}

namespace {

// The session file's path, with the File lock held.
struct LockedFile {
    std::filesystem::path path;
    SessionLock lock;
};

std::expected<LockedFile, std::string> lock_session_file(const AppFiles& app) {
    std::filesystem::path path = SELKWARDEN_TRY(session_path(app));
    SessionLock lock = SELKWARDEN_TRY(SessionLock::take(app, SessionLock::Kind::File));
    return LockedFile{std::move(path), std::move(lock)};
}

}  // namespace

std::expected<Session, std::string> store_signed_in(const AppFiles& app, Session session) {
    const LockedFile locked = SELKWARDEN_TRY(lock_session_file(app));
    auto previous = read_session(app, locked.path);
    // A new sign-in keeps the stored revision, or starts at 0 when no session was readable.
    session.last_revision = previous ? previous->last_revision : 0;
    SELKWARDEN_TRY(write_session(app, locked.path, session));
    return session;
}

Done save_session_locked(const AppFiles& app, const Session& session) {
    const std::filesystem::path path = SELKWARDEN_TRY(session_path(app));
    return write_session(app, path, session);
}

Done check_session_replaceable(const AppFiles& app) {
    // Under the File lock: the check makes and removes the writer's temporary file.
    const LockedFile locked = SELKWARDEN_TRY(lock_session_file(app));
    return selkwarden_files::check_replaceable(app.files(), locked.path,
                                               selkwarden_files::ExistingFile::TakesNewMode);
}

Done update_last_rev(const AppFiles& app, std::uint64_t revision, std::string_view sub) {
    const LockedFile locked = SELKWARDEN_TRY(lock_session_file(app));
    const std::filesystem::path& path = locked.path;
    // The read and the write below both happen under the same File lock, so no other writer can
    // slip in between them.
    auto session = read_session(app, path);
    // Signed out, or another account signed in since the upload: not the run's to change.
    if (!session || session->sub != sub)
        return {};
    session->last_revision = revision;
    return write_session(app, path, *session);
}

Done clear_session(const AppFiles& app) {
    const std::filesystem::path path = SELKWARDEN_TRY(session_path(app));
    // lstat counts a symbolic link as present, and unlink then removes the link itself.
    auto exists = [&] {
        struct stat info {};
        return app.files().lstat(path.c_str(), &info) == 0;
    };
    // Nothing to remove needs no lock, so a read-only directory signs out too.
    if (!exists())
        return {};
    const SessionLock lock = SELKWARDEN_TRY(SessionLock::take(app, SessionLock::Kind::File));
    // The check is made again under the lock, because another process may have removed the file in
    // the meantime.
    if (!exists())
        return {};
    if (app.files().unlink(path.c_str()) != 0)
        return std::unexpected(selkwarden_files::system_error_text(errno));
    return {};
}

}  // namespace selkwarden::sync
