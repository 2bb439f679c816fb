#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "guarded.hpp"
#include "secret_text.hpp"
#include "selkwarden_core/vault.hpp"

namespace selkwarden {

using selkwarden_core::vault::Vault;

// The application's shared state, created empty at start; no open vault means locked.
// Where both locks are held, open_vault is taken first and master_password second: a thread
// that holds master_password and asks for open_vault stops the process.
class AppState {
public:
    using VaultAccess = Guarded<std::optional<Vault>>::Access;

    class PasswordAccess {
    public:
        explicit PasswordAccess(Guarded<std::optional<SecretText>>& guarded);
        ~PasswordAccess();
        PasswordAccess(const PasswordAccess&) = delete;
        PasswordAccess& operator=(const PasswordAccess&) = delete;
        std::optional<SecretText>& operator*() const { return *access_; }
        std::optional<SecretText>* operator->() const { return &*access_; }

    private:
        Guarded<std::optional<SecretText>>::Access access_;
    };

    VaultAccess lock_open_vault();
    PasswordAccess lock_master_password();

    // Raised, under the open_vault lock, by every change of what is open: save, delete,
    // password change, lock, unlock and an applied sync. A sync compares it to know whether
    // the vault it copied is still the one open.
    void note_change() { changes_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t changes() const { return changes_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> changes_{0};
    Guarded<std::optional<Vault>> open_vault_;
    Guarded<std::optional<SecretText>> master_password_;
};

}  // namespace selkwarden
