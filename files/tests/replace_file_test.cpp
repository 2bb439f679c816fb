/*
 * Tests replace_file_atomically, check_replaceable, put_in_place and read_whole_file against a
 * real temporary directory, reached through a FailingFileSystem that can fail chosen calls,
 * shorten writes, bind owner modes or let a watcher look at the target between calls. Files are
 * prepared and inspected with standard-library helpers that bypass the seam, so only the code
 * under test goes through it. A listing of the directory after each run shows whether a temporary
 * file was left behind. Looping tests reset the target and the failures at the start of each case.
 */
#include "selkwarden_files/replace_file.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failing_file_system.hpp"
#include "selkwarden_files/read_file.hpp"
#include "temporary_directory.hpp"

namespace selkwarden_files {
namespace {

using testing::FailingFileSystem;
using testing::TemporaryDirectory;
using Call = FailingFileSystem::Call;

// Reads the file byte for byte; a file that cannot be opened yields an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Truncates and writes in binary mode, so bytes such as the embedded NUL used by the read test
// arrive unchanged.
void put(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type; if stat fails the
// zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sorted so that comparisons with expected vectors do not depend on directory order; names
// starting with a dot are listed too, so leftover temporary files show up.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFileTest : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    FailingFileSystem files;
    // Built from `directory`, which is declared above it and so is constructed first; swapping the
    // two members would read an unconstructed directory.
    std::filesystem::path target = directory.path() / "vault.kelvra";
};

TEST_F(AtomicFileTest, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    // The old content is longer than the new one, so any leftover tail would show in the
    // comparison.
    put(target, "a much longer old content than the new one");
    ASSERT_TRUE(replace_file_atomically(files, target, "new", kOwnerOnly));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"vault.kelvra"});
}

// Notes the mode of the temporary file while its content is being written.
class ModeWatchingFileSystem : public FailingFileSystem {
public:
    // Samples the descriptor's mode before each write, which shows the mode the file had while it
    // still held partial content.
    ssize_t write(int fd, const void* buffer, std::size_t count) override {
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            modes_while_writing.push_back(info.st_mode & 07777);
        return FailingFileSystem::write(fd, buffer, count);
    }
    std::vector<mode_t> modes_while_writing;
};

TEST_F(AtomicFileTest, NewFileHasTheCallersModeFromItsCreationOn) {
    struct Case {
        mode_t umask;
        mode_t asked;
        mode_t expected;
    };
    // The expected mode is the asked mode with the umask bits cleared, e.g. umask 027 with 0666
    // gives 0640, and umask 077 with 0644 gives 0600.
    const Case cases[] = {{0, 0600, 0600}, {022, 0600, 0600}, {027, 0666, 0640}, {077, 0644, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "umask " << c.umask << " asked " << c.asked);
        std::filesystem::remove(target);
        ModeWatchingFileSystem watched;
        // Two bytes per write splits "content" (7 bytes) into four writes, so the mode is sampled
        // several times during writing.
        watched.limit_writes_to(2);
        // The umask is process-wide, so it is restored before any ASSERT can return early from the
        // test.
        mode_t previous = ::umask(c.umask);
        auto written = replace_file_atomically(watched, target, "content", c.asked);
        ::umask(previous);
        ASSERT_TRUE(written);
        EXPECT_EQ(mode_of(target), c.expected);
        // Guards against the loop below passing with nothing sampled.
        ASSERT_FALSE(watched.modes_while_writing.empty());
        for (mode_t mode : watched.modes_while_writing)
            EXPECT_EQ(mode, c.expected);
    }
}

TEST_F(AtomicFileTest, ExistingFileKeepsItsModeWhateverANewOneWouldGet) {
    // The existing file is 0644 while kOwnerOnly is asked, so the existing mode is expected to
    // win.
    put(target, "old");
    ::chmod(target.c_str(), 0644);
    ModeWatchingFileSystem watched;
    ASSERT_TRUE(replace_file_atomically(watched, target, "new", kOwnerOnly));
    EXPECT_EQ(mode_of(target), 0644u);
    for (mode_t mode : watched.modes_while_writing)
        EXPECT_EQ(mode, 0644u);
}

TEST_F(AtomicFileTest, SymbolicLinkSurvivesAndItsTargetIsReplaced) {
    std::filesystem::create_directory(directory.path() / "real");
    auto real = directory.path() / "real" / "store";
    put(real, "old");
    // A relative link is resolved from the link's own directory, here naming real/store.
    std::filesystem::create_symlink("real/store", target);

    ASSERT_TRUE(replace_file_atomically(files, target, "new", kOwnerOnly));
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(slurp(real), "new");
    // No temporary file may be left next to the real file.
    EXPECT_EQ(names_in(directory.path() / "real"), std::vector<std::string>{"store"});
}

TEST_F(AtomicFileTest, DanglingLinkIsFollowedToTheFileItNames) {
    std::filesystem::create_symlink(directory.path() / "elsewhere", target);
    ASSERT_TRUE(replace_file_atomically(files, target, "new", kOwnerOnly));
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(slurp(directory.path() / "elsewhere"), "new");
}

TEST_F(AtomicFileTest, LinkLoopIsReported) {
    // A link naming itself cannot be resolved; the expected text is built from ELOOP itself.
    std::filesystem::create_symlink("vault.kelvra", target);
    auto written = replace_file_atomically(files, target, "new", kOwnerOnly);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), system_error_text(ELOOP));
}

TEST_F(AtomicFileTest, ReadOnlyFileIsNotReplaced) {
    // Root ignores permission bits, so the expected denial could not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    put(target, "old");
    ::chmod(target.c_str(), 0444);
    auto written = replace_file_atomically(files, target, "new", kOwnerOnly);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Permission denied");
    EXPECT_EQ(slurp(target), "old");
}

TEST_F(AtomicFileTest, ShortWritesAreContinued) {
    // 1003 bytes at three per write take 335 writes, so the content only arrives whole if each
    // short write is followed by another.
    files.limit_writes_to(3);
    std::string content(1000, 'z');
    content += "end";
    ASSERT_TRUE(replace_file_atomically(files, target, content, kOwnerOnly));
    EXPECT_EQ(slurp(target), content);
}

TEST_F(AtomicFileTest, LeftoverOfAWriterThatDiedDoesNotBlockTheNextWrite) {
    // Occupies the temporary name the way a writer that stopped halfway would.
    put(temporary_path_for(target), "half a vault");
    ASSERT_TRUE(replace_file_atomically(files, target, "new", kOwnerOnly));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"vault.kelvra"});
}

TEST_F(AtomicFileTest, EveryFailureBeforeTheRenameKeepsTheOldFileAndRemovesTheTemporary) {
    struct Case {
        Call call;
        int error_number;
    };
    // Each case fails every use of one call kind from its first use on, with an errno that the
    // error text must match.
    const Case cases[] = {
        {Call::Open, EACCES}, {Call::Create, EACCES}, {Call::Write, ENOSPC}, {Call::Write, EIO},
        {Call::Fsync, EIO},   {Call::Fchmod, EPERM},  {Call::Close, EIO},    {Call::Rename, EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "call " << static_cast<int>(c.call) << " errno " << c.error_number);
        put(target, "old");
        // Clears the previous case's failure before setting this case's one.
        files.heal();
        files.fail(c.call, c.error_number);
        auto written = replace_file_atomically(files, target, "new", kOwnerOnly);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), system_error_text(c.error_number));
        EXPECT_EQ(slurp(target), "old");
        EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"vault.kelvra"});
    }
}

TEST_F(AtomicFileTest, FailingDirectoryFlushAfterTheRenameStillReportsTheNewContent) {
    put(target, "old");
    // The target already holds "new" on the second pass, so that pass checks only that the failure
    // is still not reported.
    for (Call call : {Call::OpenDirectory, Call::FsyncDirectory}) {
        files.heal();
        files.fail(call, EIO);
        ASSERT_TRUE(replace_file_atomically(files, target, "new", kOwnerOnly));
        EXPECT_EQ(slurp(target), "new");
    }
}

// Both ways of replacing a file, in one call and in steps with a backup (as a download is put
// in place): a crash can come between any two calls, so around each one the target holds the
// old or the new content whole; the new file is synced before its rename and the directory
// after it, or a power loss could lose what the rename said.
TEST_F(AtomicFileTest, AroundEveryCallTheTargetIsWholeAndTheRenameLiesBetweenTheSyncs) {
    struct Way {
        const char* name;
        std::function<bool(FileSystem&)> replace;
    };
    const Way ways[] = {
        {"in one call",
         [&](FileSystem& watched) {
             return replace_file_atomically(watched, target, "new", kOwnerOnly).has_value();
         }},
        {"in steps, with a backup",
         [&](FileSystem& watched) {
             // Builds the replacement by hand: a unique file in the target's directory, its
             // content written, then put in place over the target.
             auto file = create_unique_file(watched, directory.path(), ".vault.kelvra.new-");
             const std::string_view content = "new";
             if (!file || !write_all(watched, file->fd, std::as_bytes(std::span(content))))
                 return false;
             return put_in_place(watched, std::move(*file), target,
                                 {.takes_target_mode = true, .keeps_backup = true})
                 .has_value();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        put(target, "old");
        FailingFileSystem watched;
        std::vector<Call> calls;
        std::vector<std::string> held;
        // Before each call its kind is recorded, and before and after each call the target's whole
        // content is saved, so every point where a crash could land is checked.
        watched.watch([&](Call call, bool done) {
            if (!done)
                calls.push_back(call);
            held.push_back(slurp(target));
        });
        ASSERT_TRUE(way.replace(watched));

        for (const auto& content : held)
            EXPECT_TRUE(content == "old" || content == "new") << "the target held: " << content;
        // Index of the first use of `call`, or calls.size() when it was never made, so the last
        // check fails when no directory sync happened.
        auto first = [&](Call call) { return std::ranges::find(calls, call) - calls.begin(); };
        EXPECT_LT(first(Call::Fsync), first(Call::Rename));
        EXPECT_LT(first(Call::Rename), first(Call::FsyncDirectory));
        EXPECT_LT(first(Call::FsyncDirectory), std::ssize(calls));
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(names_in(directory.path()), std::vector<std::string>{"vault.kelvra"});
    }
}

TEST_F(AtomicFileTest, CheckReplaceableAnswersAsTheReplacementWouldAndChangesNothing) {
    struct Case {
        const char* why;
        std::optional<mode_t> file_mode;  // none: no file yet
        mode_t directory_mode;
        ExistingFile existing;
        std::optional<Call> failing;
        std::string text;  // empty: replaceable
    };
    // Each case is run twice, first as a check and then as the real replacement, and both must
    // give the same text.
    const Case cases[] = {
        {"own read-only file, takes the new mode", 0400, 0700, ExistingFile::TakesNewMode, {}, ""},
        {"own read-only file, keeps its mode",
         0400,
         0700,
         ExistingFile::KeepsMode,
         {},
         "Permission denied"},
        {"no file yet", std::nullopt, 0700, ExistingFile::TakesNewMode, {}, ""},
        {"read-only directory", 0600, 0500, ExistingFile::TakesNewMode, {}, "Permission denied"},
        {"read-only directory, no file",
         std::nullopt,
         0500,
         ExistingFile::TakesNewMode,
         {},
         "Permission denied"},
        {"another user's file", 0644, 0700, ExistingFile::TakesNewMode, Call::Chmod,
         "Operation not permitted"},
        {"read-only file system", 0600, 0700, ExistingFile::TakesNewMode, Call::Create,
         "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh scratch directory per case, since cases change the directory's own mode.
        TemporaryDirectory scratch;
        const auto directory = scratch.path() / "data";
        std::filesystem::create_directory(directory);
        const auto file = directory / "sync_session.json";
        if (c.file_mode) {
            put(file, "old");
            ::chmod(file.c_str(), *c.file_mode);
        }
        ::chmod(directory.c_str(), c.directory_mode);
        FailingFileSystem enforcing;
        // Makes owner bits bind as for an ordinary user, so the denials also appear when tests run
        // as root.
        enforcing.enforce_owner_modes();
        if (c.failing)
            enforcing.fail(*c.failing, *c.failing == Call::Chmod ? EPERM : EROFS);
        // Listing taken before the check, to prove the check adds or removes no name.
        const auto names = names_in(directory);

        auto checked = check_replaceable(enforcing, file, c.existing);
        ::chmod(directory.c_str(), 0700);
        EXPECT_EQ(checked ? "" : checked.error(), c.text);
        EXPECT_EQ(names_in(directory), names);
        if (c.file_mode) {
            EXPECT_EQ(mode_of(file), *c.file_mode);
            EXPECT_EQ(slurp(file), "old");
        }

        ::chmod(directory.c_str(), c.directory_mode);
        auto replaced = replace_file_atomically(enforcing, file, "new", kOwnerOnly, c.existing);
        ::chmod(directory.c_str(), 0700);
        EXPECT_EQ(replaced ? "" : replaced.error(), c.text) << "the replacement itself";
    }
}

TEST_F(AtomicFileTest, ReadWholeFileGivesContentOrTheSystemText) {
    // The NUL in the middle shows that reading does not stop at a zero byte.
    put(target, std::string("a\0b", 3));
    EXPECT_EQ(read_whole_file(files, target), std::string("a\0b", 3));
    auto missing = read_whole_file(files, directory.path() / "missing");
    ASSERT_FALSE(missing);
    // A missing file yields the system's text for ENOENT.
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace selkwarden_files
