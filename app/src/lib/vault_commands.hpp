#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app_services.hpp"
#include "app_state.hpp"
#include "secret_text.hpp"
#include "vault_file.hpp"

namespace selkwarden {

// A command's value, or the text the page shows.
template <class T>
using CommandResult = std::expected<T, std::string>;

// The answer of every command that needs the open vault while none is open.
inline constexpr std::string_view kVaultLocked = "Vault ist gesperrt.";

// The open vault, held under its lock for as long as this lives.
class UnlockedVault {
public:
    explicit UnlockedVault(AppState::VaultAccess access) : access_(std::move(access)) {}
    Vault& operator*() const { return **access_; }
    Vault* operator->() const { return &**access_; }

private:
    AppState::VaultAccess access_;
};

// The open vault under its lock, or kVaultLocked.
CommandResult<UnlockedVault> unlocked_vault(AppState& state);

CommandResult<bool> vault_exists(const AppServices& app);
bool is_unlocked(AppState& state);
CommandResult<void> create_vault(const AppServices& app, AppState& state,
                                 SecretText master_password);
CommandResult<void> unlock_vault(const AppServices& app, AppState& state,
                                 SecretText master_password);
// Drops the open vault and the master password and takes the shell's copy off the clipboard:
// the page's lock, and what start-up does when the shell gives up on the page.
void lock_vault(const AppServices& app, AppState& state);
CommandResult<void> change_master_password(const AppServices& app, AppState& state,
                                           SecretText new_password);

// The least time the key derivation of create, unlock and password change holds its caller: none,
// or in a test build SELKWARDEN_TEST_KEY_DERIVATION_MS (milliseconds) when it is set, so that a
// window test sees what the window shows meanwhile however fast the processor derives.
std::chrono::milliseconds key_derivation_floor();

// Unicode scalar values of well-formed UTF-8.
std::size_t count_characters(std::string_view utf8);

}  // namespace selkwarden
