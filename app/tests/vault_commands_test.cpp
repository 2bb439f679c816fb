/*
 * Tests the vault commands through TestApp the way the page calls them. Each answer is compared as
 * a whole CommandAnswer, either the JSON text or the error text. FailingFileSystem injects errors
 * into file operations to show what a failed write leaves on disk and in memory. The cases cover
 * where the data directory and vault file are made and with which modes, the password length rule,
 * locking and unlocking, password changes, and the floor on key-derivation time.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "selkwarden_core/vault.hpp"
#include "test_support.hpp"
#include "vault_commands.hpp"

namespace selkwarden {
namespace {

using testing::FailingFileSystem;
using testing::mode_of;
using testing::TestApp;
using Call = FailingFileSystem::Call;

CommandAnswer error(std::string text) {
    return std::unexpected(std::move(text));
}
// A command that succeeds without a value answers the JSON text null.
const CommandAnswer null_answer("null");

// The JSON is built by plain concatenation, so the key and the password must hold no quote or
// backslash.
std::string password_arguments(std::string_view key, std::string_view password) {
    return "{\"" + std::string(key) + "\":\"" + std::string(password) + "\"}";
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VaultCommandsTest, FirstStartFindsNoVaultAndLeavesTheDataDirectory) {
    TestApp app;
    EXPECT_FALSE(std::filesystem::exists(app.data_directory()));
    // Asking whether a vault exists already creates the data directory, even though the answer is
    // false.
    EXPECT_EQ(app.call("vault_exists"), CommandAnswer("false"));
    EXPECT_TRUE(std::filesystem::is_directory(app.data_directory()));
}

TEST(VaultCommandsTest, DataDirectoryThatCannotBeCreatedIsReported) {
    TestApp app;
    std::filesystem::create_directories(app.data_directory().parent_path());
    // A regular file at the directory's path makes creation fail with the system's text for
    // ENOTDIR.
    write_file(app.data_directory(), "a file where the directory belongs");
    EXPECT_EQ(app.call("vault_exists"), error("Not a directory"));
}

TEST(VaultCommandsTest, NewDataDirectoryAndVaultAreTheOwnersOnly) {
    TestApp app;
    // Under umask 022, plain creation would give 0755 and 0644, so the expected 0700 and 0600 show
    // that the command sets the modes itself. The old mask is restored right after, so later tests
    // run with it.
    mode_t previous = ::umask(022);
    auto created = app.call("create_vault", password_arguments("masterPassword", "long enough"));
    ::umask(previous);
    ASSERT_EQ(created, null_answer);
    EXPECT_EQ(mode_of(app.data_directory()), 0700u);
    EXPECT_EQ(mode_of(app.vault_file()), 0600u);
}

TEST(VaultCommandsTest, MissingParentsOfTheDataDirectoryAreMadeOwnerOnlyToo) {
    TestApp app;
    auto nested = app.data_directory() / "share" / "id";
    // A second AppServices whose data directory lies two levels below a directory that does not
    // exist yet. It shares the test's file system, so vault_path has to create three directories.
    AppServices handle(
        [&]() -> std::expected<std::filesystem::path, std::string> { return nested; },
        [] { return std::uint64_t{0}; }, app.files);
    mode_t previous = ::umask(022);
    auto path = vault_path(handle);
    ::umask(previous);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, nested / "vault.kelvra");
    for (const auto& directory : {app.data_directory(), app.data_directory() / "share", nested})
        EXPECT_EQ(mode_of(directory), 0700u) << directory;
}

TEST(VaultCommandsTest, ExistingVaultAndDirectoryKeepTheirModes) {
    TestApp app;
    app.open_cheap_vault();
    ::chmod(app.data_directory().c_str(), 0755);
    ::chmod(app.vault_file().c_str(), 0644);
    ASSERT_EQ(app.call("change_master_password", password_arguments("newPassword", "another one")),
              null_answer);
    EXPECT_EQ(mode_of(app.data_directory()), 0755u);
    EXPECT_EQ(mode_of(app.vault_file()), 0644u);
}

TEST(VaultCommandsTest, DataDirectoryThatMayNotBeMadeIsReported) {
    TestApp app;
    // The injected errno comes back as its system message.
    app.files.fail(Call::Mkdir, EACCES);
    EXPECT_EQ(app.call("vault_exists"), error("Permission denied"));
}

TEST(VaultCommandsTest, CreateVaultCountsCharactersNotBytes) {
    TestApp app;
    // Seven umlauts are 14 bytes and still too short.
    EXPECT_EQ(app.call("create_vault", password_arguments("masterPassword", "ääääääà")),
              error("Master-Passwort muss mindestens 8 Zeichen haben."));
    // Seven ASCII characters are rejected the same way, and neither rejected call leaves a file
    // behind.
    EXPECT_EQ(app.call("create_vault", password_arguments("masterPassword", "seven77")),
              error("Master-Passwort muss mindestens 8 Zeichen haben."));
    EXPECT_FALSE(std::filesystem::exists(app.vault_file()));

    // Eight two-byte characters, 16 bytes in all, pass the check. The new vault starts at revision
    // 1, unlocked and empty.
    EXPECT_EQ(app.call("create_vault", password_arguments("masterPassword", "ääääääää")),
              null_answer);
    EXPECT_EQ(app.file_revision(), 1u);
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("true"));
    EXPECT_EQ(app.call("vault_exists"), CommandAnswer("true"));
    EXPECT_EQ(app.call("list_items"), CommandAnswer("[]"));

    // The existence test comes before the length test.
    EXPECT_EQ(app.call("create_vault", password_arguments("masterPassword", "short")),
              error("Es existiert bereits ein Vault."));

    // Locking and then unlocking with the same eight characters shows that the file was sealed
    // with them.
    EXPECT_EQ(app.call("lock_vault"), null_answer);
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "ääääääää")),
              null_answer);
}

TEST(VaultCommandsTest, CreateVaultThatCannotBeWrittenLeavesTheStateLocked) {
    TestApp app;
    // With the rename failing, the command answers the errno text, and neither a vault file nor an
    // unlocked vault remains.
    app.files.fail(Call::Rename, EIO);
    EXPECT_EQ(app.call("create_vault", password_arguments("masterPassword", "long enough")),
              error("Input/output error"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
    EXPECT_EQ(app.call("vault_exists"), CommandAnswer("false"));
}

TEST(VaultCommandsTest, UnlockFailuresReadTheSame) {
    TestApp app;
    // Before any vault exists, unlocking reports the missing file with the system's text.
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "whatever")),
              error("No such file or directory"));

    auto good = testing::cheap_vault_text(TestApp::kPassword);
    auto other_format = good;
    other_format.replace(other_format.find("selkwarden"), 10, "Selkwarden");
    // The texts are an intact vault, one whose first "selkwarden" is capitalized, text that is not
    // JSON, an empty file and a 40-character prefix. All of them must get the one wrong-password
    // message, so the answer does not tell a bad file from a bad password.
    const std::string texts[] = {good, other_format, "not json", "", good.substr(0, 40)};
    for (const auto& text : texts) {
        write_file(app.vault_file(), text);
        // Only the intact file gets a wrong password. The others get the right one, so their
        // failure comes from the file's content alone.
        const char* password = &text == &texts[0] ? "wrong password" : "correct horse";
        EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", password)),
                  error("Falsches Master-Passwort."))
            << text;
    }
    // Text that is not valid UTF-8 is the one case that gets its own message.
    write_file(app.vault_file(), "\xff\xfe{}");
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "correct horse")),
              error("stream did not contain valid UTF-8"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
}

TEST(VaultCommandsTest, UnlockWhileOpenReplacesVaultAndPassword) {
    TestApp app;
    app.open_cheap_vault();
    ASSERT_TRUE(app.call("save_item", R"({"item":{"id":"one","kind":"note","title":"One"}})"));

    // A failed unlock keeps what was open.
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "wrong password")),
              error("Falsches Master-Passwort."));
    // The failed unlock left the saved entry in place.
    EXPECT_NE(app.call("list_items")->find("One"), std::string::npos);

    // A different, empty vault under another password replaces the file. Unlocking it swaps both
    // the open vault and the stored password.
    write_file(app.vault_file(), testing::cheap_vault_text("another password"));
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "another password")),
              null_answer);
    EXPECT_EQ(app.call("list_items"), CommandAnswer("[]"));
    EXPECT_EQ(app.state.lock_master_password()->value().view(), "another password");
}

TEST(VaultCommandsTest, LockDropsVaultAndPassword) {
    TestApp app;
    app.open_cheap_vault();
    EXPECT_EQ(app.call("lock_vault"), null_answer);
    // lock_master_password gives access to an optional password, which is empty once the vault is
    // locked.
    EXPECT_FALSE(app.state.lock_master_password()->has_value());
    EXPECT_EQ(app.call("list_items"), error("Vault ist gesperrt."));
}

TEST(VaultCommandsTest, ChangeMasterPasswordChecksLengthBeforeTheLock) {
    TestApp app;
    // While the vault is locked, a seven-character new password still gets the length error, and
    // an eight-character one gets the lock error. So the length is checked first.
    EXPECT_EQ(app.call("change_master_password", password_arguments("newPassword", "seven77")),
              error("Neues Master-Passwort muss mindestens 8 Zeichen haben."));
    EXPECT_EQ(app.call("change_master_password", password_arguments("newPassword", "eight888")),
              error("Vault ist gesperrt."));
}

TEST(VaultCommandsTest, ChangeMasterPasswordRewritesTheFileUnderTheNewPassword) {
    TestApp app;
    app.open_cheap_vault();
    const auto revision = app.file_revision();
    EXPECT_EQ(app.call("change_master_password", password_arguments("newPassword", "new password")),
              null_answer);
    // The rewrite raises the file's revision by one, for example from 1 to 2.
    EXPECT_EQ(app.file_revision(), revision + 1);
    EXPECT_EQ(app.state.lock_master_password()->value().view(), "new password");

    EXPECT_EQ(app.call("lock_vault"), null_answer);
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "correct horse")),
              error("Falsches Master-Passwort."));
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "new password")),
              null_answer);
}

TEST(VaultCommandsTest, FailedWriteOfANewPasswordKeepsEverythingOnTheOldOne) {
    TestApp app;
    app.open_cheap_vault();
    const auto old_file = app.read_vault_file();

    // A failing fsync makes the rewrite fail after the data is written. The file on disk and the
    // password in memory both stay the old ones.
    app.files.fail(Call::Fsync, EIO);
    EXPECT_EQ(app.call("change_master_password", password_arguments("newPassword", "new password")),
              error("Input/output error"));
    EXPECT_EQ(app.read_vault_file(), old_file);
    EXPECT_EQ(app.state.lock_master_password()->value().view(), TestApp::kPassword);

    // The next write stores the vault sealed exactly as before.
    app.files.heal();
    ASSERT_TRUE(app.call("save_item", R"({"item":{"id":"x","kind":"note","title":"X"}})"));
    // The KDF salt and the wrapped key together show how the vault key is sealed. Equal values
    // after the save mean the vault is still sealed under the old password.
    const auto sealing_of = [](const std::string& file_text) {
        const auto file = nlohmann::json::parse(file_text);
        return file["kdf"]["salt"].dump() + file["wrapped_key"].dump();
    };
    EXPECT_EQ(sealing_of(app.read_vault_file()), sealing_of(old_file));
    EXPECT_EQ(app.call("lock_vault"), null_answer);
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "new password")),
              error("Falsches Master-Passwort."));
    EXPECT_EQ(app.call("unlock_vault", password_arguments("masterPassword", "correct horse")),
              null_answer);
    EXPECT_NE(app.call("list_items")->find("\"X\""), std::string::npos);
}

TEST(VaultCommandsTest, FailedWriteKeepsTheChangeAndTheRaisedRevisionInMemory) {
    TestApp app;
    app.open_cheap_vault();
    const auto revision = app.file_revision();
    const auto old_file = app.read_vault_file();

    // Running out of space during the write fails the save. The open vault still keeps the entry
    // and a revision one above the file's.
    app.files.fail(Call::Write, ENOSPC);
    EXPECT_EQ(app.call("save_item", R"({"item":{"id":"x","kind":"note","title":"X"}})"),
              error("No space left on device"));
    EXPECT_EQ(app.read_vault_file(), old_file);
    EXPECT_EQ(app.state.lock_open_vault()->value().revision(), revision + 1);
    EXPECT_NE(app.call("get_item", R"({"id":"x"})")->find("\"title\":\"X\""), std::string::npos);

    app.files.heal();
    EXPECT_EQ(app.call("delete_item", R"({"id":"x"})"), null_answer);
    // The delete is written with the in-memory revision. A file at revision 1 goes to 2 in memory
    // with the failed save, then to 3 on disk with the delete.
    EXPECT_EQ(app.file_revision(), revision + 2);
}

TEST(VaultCommandsTest, ReadOnlyVaultFileIsNotWritten) {
    // Root bypasses file permission bits, so the check only means something for other users.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    TestApp app;
    app.open_cheap_vault();
    ::chmod(app.vault_file().c_str(), 0444);
    EXPECT_EQ(app.call("save_item", R"({"item":{"id":"x","kind":"note","title":"X"}})"),
              error("Permission denied"));
}

TEST(KeyDerivationFloor, NoneUnlessATestBuildIsToldOne) {
    using std::chrono::milliseconds;
    struct Case {
        const char* value;  // of SELKWARDEN_TEST_KEY_DERIVATION_MS; nullptr: unset
        milliseconds test_build;
    };
    // In a test build, only a plain positive number of milliseconds sets a floor. Unset, zero,
    // negative, trailing letters and empty all give none.
    const Case cases[] = {
        {nullptr, milliseconds(0)}, {"1500", milliseconds(1500)}, {"0", milliseconds(0)},
        {"-5", milliseconds(0)},    {"12x", milliseconds(0)},     {"", milliseconds(0)},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's value, or with "unset".
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("SELKWARDEN_TEST_KEY_DERIVATION_MS", c.value, 1);
        else
            unsetenv("SELKWARDEN_TEST_KEY_DERIVATION_MS");
#ifdef SELKWARDEN_VAULT_TEST_SETTINGS
        EXPECT_EQ(key_derivation_floor(), c.test_build);
#else
        // Without the test settings, the variable is ignored whatever it holds.
        EXPECT_EQ(key_derivation_floor(), milliseconds(0)) << "a release build takes no setting";
#endif
    }
    // The variable is unset at the end, so later tests in the process do not inherit the last
    // value.
    unsetenv("SELKWARDEN_TEST_KEY_DERIVATION_MS");
}

}  // namespace
}  // namespace selkwarden
