/*
 * Tests replacing the executable at a fixed path. Most tests run replace_file over a file system
 * that fails a chosen call or watches every call, so each failure path and each intermediate state
 * can be checked. Others run install and download over the real file system, with packages written
 * as a download leaves them. The fixture gives every test a target of mode 0750 in its own
 * temporary directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <span>
#include <tuple>

#include "failing_file_system.hpp"
#include "replacement.hpp"
#include "updater.hpp"
#include "updater_test_support.hpp"

using selkwarden_files::testing::FailingFileSystem;
using shell::updater::replace_file;
using Call = FailingFileSystem::Call;
using testing::HasSubstr;
using namespace updater_test;
namespace fs = std::filesystem;

namespace {

class UpdaterInstall : public testing::Test {
protected:
    void SetUp() override {
        target = dir / "selkwarden";
        write_file(target, "old executable");
        // 0750 differs from common defaults, so a replacement that drops the mode shows up.
        fs::permissions(target, fs::perms(0750));
    }

    std::vector<std::string> directory_listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    mode_t mode_of_target() const {
        struct stat st {};
        ::stat(target.c_str(), &st);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        return st.st_mode & 07777;
    }

    TemporaryDirectory dir;
    fs::path target;
    const std::vector<std::uint8_t> package = bytes_of("new executable");
};

}  // namespace

TEST_F(UpdaterInstall, ReplacesTheFileKeepingItsModeAndLeavesNothingBehind) {
    // The file system that makes real POSIX calls.
    auto& files = selkwarden_files::PosixFileSystem::instance();
    ASSERT_TRUE(replace_file(files, target, package));
    EXPECT_EQ(read_file(target), "new executable");
    EXPECT_EQ(mode_of_target(), 0750u);
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"selkwarden"});
}

TEST_F(UpdaterInstall, AnyFailedStepLeavesTheOldFileInPlace) {
    // Each entry names a step, the call to fail, and which occurrence of it fails, where 1 is the
    // first.
    const std::tuple<const char*, Call, int> failures[] = {
        {"stat", Call::Stat, 1},  // the mode of the target
        {"mkostemp", Call::Create, 1},
        {"write", Call::Write, 1},
        {"fchmod", Call::Fchmod, 1},
        {"fsync", Call::Fsync, 1},
        {"close", Call::Close, 1},
        {"link", Call::Link, 1},      // the backup's second name
        {"rename", Call::Rename, 1},  // new file over the target
        // the backup is renamed back
        {"open directory", Call::OpenDirectory, 1},
        {"fsync directory", Call::FsyncDirectory, 1},
    };
    // A new FailingFileSystem for each case, so counters start from zero. EIO shows up in the
    // error as its message text, "Input/output error".
    for (auto [step, call, nth] : failures) {
        SCOPED_TRACE(std::string(step) + " #" + std::to_string(nth));
        FailingFileSystem files;
        files.fail_nth(call, nth, EIO);
        auto result = replace_file(files, target, package);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), HasSubstr("Input/output error"));
        EXPECT_EQ(read_file(target), "old executable");
        EXPECT_EQ(mode_of_target(), 0750u);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"selkwarden"});
    }
}

// Before and after every call of an install, the target must be the old or the new program
// whole, never missing: a crash or power loss can come between any two calls.
TEST_F(UpdaterInstall, ThePathAlwaysHoldsAWholeProgram) {
    FailingFileSystem files;
    std::vector<std::string> seen;  // what the target held around each call
    // The error_code overload keeps `exists` from throwing while the target is briefly being
    // swapped.
    files.watch([&](Call, bool) {
        std::error_code ec;
        seen.push_back(fs::exists(target, ec) ? read_file(target) : "(missing)");
    });
    ASSERT_TRUE(replace_file(files, target, package));
    ASSERT_FALSE(seen.empty());
    for (const auto& held : seen)
        EXPECT_THAT(held, testing::AnyOf("old executable", "new executable"));
    EXPECT_EQ(seen.back(), "new executable");
}

TEST_F(UpdaterInstall, AFailedRestoreSaysWhereTheOldFileIs) {
    // Fail the directory sync after the swap and the restore after it.
    FailingFileSystem files;
    // `fail` makes every directory sync fail, and the second rename, the one that should restore
    // the old file, fails too. The error must then say that the old file is at the target's path
    // with ".bak" appended.
    files.fail(Call::FsyncDirectory, EIO);
    files.fail_nth(Call::Rename, 2, EIO);
    auto result = replace_file(files, target, package);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("the old file is at " + target.string() + ".bak"));
    EXPECT_EQ(read_file(target.string() + ".bak"), "old executable");
    EXPECT_EQ(read_file(target), "new executable");
}

TEST_F(UpdaterInstall, ABackupThatCannotBeRemovedDoesNotUndoTheInstall) {
    FailingFileSystem files;
    // Only the second unlink fails. The install must still count as done even though the backup
    // cannot be removed.
    files.fail_nth(Call::Unlink, 2, EIO);  // the first one clears a backup left behind
    ASSERT_TRUE(replace_file(files, target, package));
    EXPECT_EQ(read_file(target), "new executable");
}

TEST_F(UpdaterInstall, ABackupLeftByAnInstallThatDiedIsReplaced) {
    // A backup left over from an earlier install must not block this one, and it is gone
    // afterwards.
    write_file(target.string() + ".bak", "older executable");
    auto& files = selkwarden_files::PosixFileSystem::instance();
    ASSERT_TRUE(replace_file(files, target, package));
    EXPECT_EQ(read_file(target), "new executable");
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"selkwarden"});
}

// A downloaded package as download leaves it: a file beside the target.
shell::updater::Package package_file(const fs::path& target,
                                     const std::vector<std::uint8_t>& bytes) {
    auto& files = selkwarden_files::PosixFileSystem::instance();
    auto file = shell::updater::create_replacement(files, target);
    if (!file || !selkwarden_files::write_all(files, file->fd, std::as_bytes(std::span(bytes))))
        throw std::runtime_error("cannot write the package");
    return shell::updater::Package(file->path, file->fd);
}

TEST_F(UpdaterInstall, RefusesAPackageBeforeTouchingAnything) {
    // A fresh key pair. The signature covers the untampered bytes written to "signed".
    auto keys = make_keypair(dir.path(), "key");
    write_file(dir / "signed", package);
    shell::updater::Update update{.signature = sign(keys.secret_key_file, dir / "signed")};
    shell::updater::UpdaterSettings settings{.public_key = keys.configured,
                                             .executable_path = target};
    // Taken before any package file exists. The listings below must equal it, so install leaves no
    // package file behind, whether it refuses or succeeds.
    const auto before = directory_listing();

    auto tampered = package;
    // Changing one bit of the first byte is enough to make the signature fail.
    tampered[0] ^= 0x20;
    auto result = shell::updater::install(update, package_file(target, tampered), settings);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("does not match"));
    EXPECT_EQ(read_file(target), "old executable");
    EXPECT_EQ(directory_listing(), before);

    ASSERT_TRUE(shell::updater::install(update, package_file(target, package), settings));
    EXPECT_EQ(read_file(target), "new executable");
    EXPECT_EQ(directory_listing(), before);
}

TEST_F(UpdaterInstall, ASecondInstallReplacesTheSamePathAgain) {
    auto keys = make_keypair(dir.path(), "key");
    shell::updater::UpdaterSettings settings{.public_key = keys.configured,
                                             .executable_path = target};
    // Two installs in a row to the same path, each signed separately. The target's mode must stay
    // 0750 after both.
    for (std::string version : {"second executable", "third executable"}) {
        SCOPED_TRACE(version);
        write_file(dir / "signed", version);
        shell::updater::Update update{.signature = sign(keys.secret_key_file, dir / "signed")};
        ASSERT_TRUE(
            shell::updater::install(update, package_file(target, bytes_of(version)), settings));
        EXPECT_EQ(read_file(target), version);
        EXPECT_EQ(mode_of_target(), 0750u);
    }
}

TEST_F(UpdaterInstall, WithoutAPathResolvedAtStartNothingIsReplaced) {
    // Empty settings have no executable path. Both install and download must refuse with the same
    // message, and the package file made for this test must be gone too.
    shell::updater::UpdaterSettings settings{};
    shell::updater::Update update{};
    auto result = shell::updater::install(update, package_file(target, package), settings);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the installed executable cannot be found");
    shell::updater::DownloadEvents events;
    auto downloaded = shell::updater::download(update, settings, events);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "the installed executable cannot be found");
    EXPECT_EQ(directory_listing(), std::vector<std::string>{"selkwarden"});
}

TEST_F(UpdaterInstall, ADownloadFirstRemovesThePackagesThatEarlierRunsLeft) {
    const auto other_directory = dir / "elsewhere";
    fs::create_directory(other_directory);
    write_file(other_directory / "kept", "not ours to remove");
    struct Entry {
        std::string name;
        bool removed;
    };
    // Written whole before a crash, or cut off by one; and what only looks like them.
    const Entry entries[] = {
        {".selkwarden.update-Ab3xY9", true},   {".selkwarden.update-q1w2e3", true},
        {".selkwarden.update-abc", false},     {".selkwarden.update-ab-de9", false},
        {".selkwarden.update-Ab3xY9z", false}, {".other.update-Ab3xY9", false},
        {"selkwarden.update-Ab3xY9", false},   {"selkwarden.bak", false},
    };
    for (const auto& entry : entries)
        write_file(dir / entry.name, "package");
    // A removed package may carry the executable bits, so the mode is no reason to keep it.
    fs::permissions(dir / ".selkwarden.update-Ab3xY9", fs::perms(0755));
    // A directory and a symlink with package-like names must survive, and the symlink's target
    // outside this directory must stay untouched.
    fs::create_directory(dir / ".selkwarden.update-D1r2c3");
    fs::create_symlink(other_directory / "kept", dir / ".selkwarden.update-L1nk00");
    std::vector<std::string> kept = {"elsewhere", ".selkwarden.update-D1r2c3",
                                     ".selkwarden.update-L1nk00", "selkwarden"};
    // Only root can give a file to uid 65534. Such a file must be kept, as it belongs to another
    // user.
    if (::geteuid() == 0) {
        write_file(dir / ".selkwarden.update-N0b0dy", "another user's");
        ASSERT_EQ(::chown((dir / ".selkwarden.update-N0b0dy").c_str(), 65534, 65534), 0);
        kept.push_back(".selkwarden.update-N0b0dy");
    } else {
        std::cout << "[ NOTE ] a file of another user is made only when the tests run as root\n";
    }
    // A download that is still running holds its package.
    auto running = package_file(target, package);
    kept.push_back(running.path().filename().string());
    for (const auto& entry : entries) {
        if (!entry.removed)
            kept.push_back(entry.name);
    }
    std::sort(kept.begin(), kept.end());

    shell::updater::UpdaterSettings settings{.executable_path = target};
    // The http URL makes the download fail as "not HTTPS". The clean-up has already run by then,
    // which the listing below checks.
    shell::updater::Update update{.download_url = "http://127.0.0.1:9/package"};
    shell::updater::DownloadEvents events;
    auto downloaded = shell::updater::download(update, settings, events);
    ASSERT_FALSE(downloaded);
    EXPECT_THAT(downloaded.error(), HasSubstr("not HTTPS"));
    EXPECT_EQ(directory_listing(), kept);
    EXPECT_EQ(read_file(other_directory / "kept"), "not ours to remove");
    EXPECT_EQ(read_file(running.path()), "new executable");
}
