/*
 * Wraps the selkwarden_files replacement steps around the installed executable and turns their
 * failures into texts naming the step, the path and the errno text. A replacement is a hidden file
 * ".<name>.update-" plus six characters in the target's directory, held under an exclusive flock
 * while a run uses it. remove_leftover_replacements treats a matching file it can lock as
 * abandoned and unlinks it. replace_with keeps that lock through put_in_place with a duplicate
 * descriptor, and replace_file chains creation, writing and placement.
 */
#include "replacement.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "selkwarden_try/try.hpp"

namespace shell::updater {

using selkwarden_files::FileSystem;
using selkwarden_files::ReplaceFailure;
using selkwarden_files::Replacement;

namespace {

// Gives "<step> <path> failed: <strerror text>", e.g. "syncing <path> failed: ..." for a Sync
// step.
std::string failure(const std::string& step, const std::filesystem::path& path, int err) {
    return step + " " + path.string() + " failed: " + std::strerror(err);
}

// What the failed step was doing, as the offer's error says it.
const char* doing(ReplaceFailure::Step step) {
    using enum ReplaceFailure::Step;
    switch (step) {
        case Create:
            return "creating a file in";
        case ReadMode:
            return "reading the mode of";
        case SetMode:
            return "setting the mode of";
        case Sync:
            return "syncing";
        case Close:
            return "closing";
        case KeepBackup:
            return "keeping the installed file as";
        case Rename:
            return "moving the new file to";
        case SyncDirectory:
            return "syncing the directory";
    }
    // Reached only for a step value outside the listed ones.
    return "replacing";
}

// What failed, where and why.
std::string describe(const ReplaceFailure& failed) {
    std::string message = failure(doing(failed.step), failed.path, failed.error_number);
    if (failed.restore_error)
        message += "; restoring the backup failed too (" +
                   std::string(std::strerror(failed.restore_error)) + "), the old file is at " +
                   failed.backup.string();
    return message;
}

// The name before mkstemp's six letters and digits.
std::string replacement_prefix(const std::filesystem::path& target) {
    // For a target named "shell" the prefix is ".shell.update-", so a replacement looks like
    // ".shell.update-Ab12cd".
    return "." + target.filename().string() + ".update-";
}

bool is_replacement_name(const std::string& name, const std::string& prefix) {
    // Exactly six ASCII letters or digits must follow the prefix; any other length or character
    // means the name is not a replacement.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Closes a second descriptor of a replacement file, whose lock outlives the first one's close.
struct HeldLock {
    int fd;
    // fd is -1 when the duplication failed, and then there is nothing to close.
    ~HeldLock() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::expected<Replacement, std::string> create_replacement(FileSystem& files,
                                                           const std::filesystem::path& target) {
    auto file = selkwarden_files::create_unique_file(files, selkwarden_files::directory_of(target),
                                                     replacement_prefix(target));
    if (!file)
        return std::unexpected(describe(file.error()));
    // Where locks are not supported the file is unmarked, and only a cleanup could take it.
    files.flock(file->fd, LOCK_EX | LOCK_NB);
    return std::move(*file);
}

void remove_leftover_replacements(FileSystem& files, const std::filesystem::path& target) {
    const std::string prefix = replacement_prefix(target);
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    // Names are collected first and removed after the scan, so the directory does not change while
    // it is iterated; an iteration error ends the scan with the names found so far.
    for (std::filesystem::directory_iterator it(selkwarden_files::directory_of(target), ec), end;
         !ec && it != end; it.increment(ec)) {
        if (is_replacement_name(it->path().filename().string(), prefix))
            candidates.push_back(it->path());
    }
    for (const auto& path : candidates) {
        // Not a link, not a device or pipe to wait on: the file itself, or nothing.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // fstat on the opened descriptor checks the very file that will be locked: a regular file
        // owned by the effective user.
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        // A live download holds LOCK_EX on its file, so LOCK_NB fails and that file stays;
        // unlinking before the close keeps the lock until the name is gone.
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            files.unlink(path.c_str());
        ::close(fd);
    }
}

std::expected<void, std::string> replace_with(FileSystem& files,
                                              const std::filesystem::path& target,
                                              Replacement file) {
    // The lock stays until the file is in place, after its own descriptor is closed.
    const HeldLock held{::fcntl(file.fd, F_DUPFD_CLOEXEC, 0)};
    auto placed = selkwarden_files::put_in_place(files, std::move(file), target,
                                                 {.takes_target_mode = true, .keeps_backup = true});
    if (!placed)
        return std::unexpected(describe(placed.error()));
    return {};
}

std::expected<void, std::string> replace_file(FileSystem& files,
                                              const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content) {
    Replacement file = SELKWARDEN_TRY(create_replacement(files, target));
    // On a write error the partial file is discarded and the target is never touched.
    if (auto written = selkwarden_files::write_all(files, file.fd, std::as_bytes(content));
        !written) {
        selkwarden_files::discard(files, file);
        return std::unexpected(failure("writing", file.path, written.error()));
    }
    return replace_with(files, target, std::move(file));
}

}  // namespace shell::updater
