/*
 * Carries out the create, unlock, lock and master-password-change commands against the shared
 * AppState and the vault file. Each command checks its input first, then derives keys under a
 * DerivationFloor that holds the caller until key_derivation_floor has passed. Only after the file
 * is written or read does it move the vault into the state's locked slot, call note_change and
 * store the master password. Errors come back as CommandResult text for the page. The vault lock
 * is always taken before the password lock.
 */
#include "vault_commands.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "selkwarden_core/unicode.hpp"
#include "selkwarden_files/read_file.hpp"
#include "shell/clipboard.hpp"

namespace selkwarden {
namespace {

// Counted in code points by count_characters, not bytes: "äöüäöüäö" is 16 bytes but 8 characters
// and passes.
constexpr std::size_t kMinimumPasswordLength = 8;

// Lets each early return turn plain text into the error side of any CommandResult.
std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Holds the caller, once the derivation it guards is done, until the floor has passed since it
// began.
class DerivationFloor {
public:
    // The deadline is fixed when the object is made, before the derivation starts, so the wait is
    // the floor minus the time already spent; with a floor of 0, sleep_until returns at once.
    DerivationFloor() : until_(std::chrono::steady_clock::now() + key_derivation_floor()) {}
    ~DerivationFloor() { std::this_thread::sleep_until(until_); }
    DerivationFloor(const DerivationFloor&) = delete;
    DerivationFloor& operator=(const DerivationFloor&) = delete;

private:
    std::chrono::steady_clock::time_point until_;
};

}  // namespace

// The variable must be all decimal digits that fit in unsigned: "250" gives 250 ms, while "250ms",
// "-1" or an empty value falls through to 0.
std::chrono::milliseconds key_derivation_floor() {
#ifdef SELKWARDEN_VAULT_TEST_SETTINGS
    if (const char* text = std::getenv("SELKWARDEN_TEST_KEY_DERIVATION_MS")) {
        const std::string_view digits(text);
        unsigned ms = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (error == std::errc() && end == digits.data() + digits.size())
            return std::chrono::milliseconds(ms);
    }
#endif
    return std::chrono::milliseconds(0);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
// once; malformed input is counted the same way, not rejected.
std::size_t count_characters(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char byte : utf8) {
        if ((byte & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// Only a failure to make the path is an error, and asking creates the data directory through
// vault_path; any stat failure, a missing file or another, reads as false.
CommandResult<bool> vault_exists(const AppServices& app) {
    auto path = vault_path(app);
    if (!path)
        return fail(path.error());
    struct stat info {};
    return app.files().stat(path->c_str(), &info) == 0;
}

// The returned UnlockedVault keeps the vault lock held until it is destroyed; on the locked answer
// the lock is released on return.
CommandResult<UnlockedVault> unlocked_vault(AppState& state) {
    auto open_vault = state.lock_open_vault();
    if (!open_vault->has_value())
        return fail(std::string(kVaultLocked));
    return UnlockedVault(std::move(open_vault));
}

// The lock is released before the caller sees the answer, so the state can change right after.
bool is_unlocked(AppState& state) {
    return state.lock_open_vault()->has_value();
}

CommandResult<void> create_vault(const AppServices& app, AppState& state,
                                 SecretText master_password) {
    auto exists = vault_exists(app);
    if (!exists)
        return fail(exists.error());
    // Creating never overwrites: any existing file refuses the command, whatever its content.
    if (*exists)
        return fail("Es existiert bereits ein Vault.");
    // Checked before the floor, so a short password is refused at once.
    if (count_characters(master_password.view()) < kMinimumPasswordLength)
        return fail("Master-Passwort muss mindestens 8 Zeichen haben.");

    // Destroyed at return, so the wait also covers persisting and storing, and every failure
    // return after it waits too.
    const DerivationFloor held;
    auto vault = Vault::create(master_password.view());
    if (!vault)
        return fail(vault.error().display_text());
    // The file is written before the state changes, so a failed write leaves no open vault without
    // a file.
    if (auto written = persist(app, *vault); !written)
        return written;

    {
        auto open_vault = state.lock_open_vault();
        *open_vault = std::move(*vault);
        state.note_change();
    }
    *state.lock_master_password() = std::move(master_password);
    return {};
}

CommandResult<void> unlock_vault(const AppServices& app, AppState& state,
                                 SecretText master_password) {
    auto path = vault_path(app);
    if (!path)
        return fail(path.error());
    auto text = selkwarden_files::read_whole_file(app.files(), *path);
    if (!text)
        return fail(text.error());
    // Text that to_well_formed would alter is refused before any derivation and without the
    // floor's wait.
    if (selkwarden_core::unicode::to_well_formed(*text) != *text)
        return fail("stream did not contain valid UTF-8");

    // Placed after the file read: read errors answer at once, while a wrong password waits out the
    // floor.
    const DerivationFloor held;
    // Every failure reads the same to the page: wrong password, damaged file, other format.
    auto vault = Vault::unlock(*text, master_password.view());
    if (!vault)
        return fail("Falsches Master-Passwort.");

    {
        auto open_vault = state.lock_open_vault();
        *open_vault = std::move(*vault);
        state.note_change();
    }
    *state.lock_master_password() = std::move(master_password);
    return {};
}

// Runs the same whether or not a vault is open, and note_change is called either way.
void lock_vault(const AppServices& app, AppState& state) {
    {
        auto open_vault = state.lock_open_vault();
        open_vault->reset();
        state.note_change();
    }
    state.lock_master_password()->reset();
    // A password copied from the vault leaves the clipboard with it.
    if (shell::CopiedText* copied = app.copied_text())
        copied->forget();
}

CommandResult<void> change_master_password(const AppServices& app, AppState& state,
                                           SecretText new_password) {
    // Checked before the vault lock is taken.
    if (count_characters(new_password.view()) < kMinimumPasswordLength)
        return fail("Neues Master-Passwort muss mindestens 8 Zeichen haben.");

    // Holds the vault lock until return, across the derivation, the write, the rollback and the
    // password store.
    auto open_vault = unlocked_vault(state);
    if (!open_vault)
        return fail(open_vault.error());
    Vault& vault = **open_vault;

    // Saved before the change so that a failed write can put back the sealing the file on disk
    // still matches.
    auto previous = vault.sealing();
    const DerivationFloor held;
    if (auto changed = vault.change_master_password(new_password.view()); !changed)
        return fail(changed.error().display_text());
    // Called before persisting, so listeners hear of the change even when the write then fails and
    // the sealing is restored.
    state.note_change();

    if (auto written = persist(app, vault); !written) {
        // The file still opens with the old password: put its sealing back, so memory, file
        // and kept password agree.
        vault.restore_sealing(std::move(previous));
        return written;
    }

    *state.lock_master_password() = std::move(new_password);
    return {};
}

}  // namespace selkwarden
