#include "app_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace selkwarden {
namespace {

// How many master-password locks this thread holds; taking open_vault under one would
// invert the lock order and can deadlock against a thread that keeps to it.
thread_local int master_password_holds = 0;

}  // namespace

AppState::PasswordAccess::PasswordAccess(Guarded<std::optional<SecretText>>& guarded)
    : access_(guarded.lock()) {
    ++master_password_holds;
}

AppState::PasswordAccess::~PasswordAccess() {
    --master_password_holds;
}

AppState::VaultAccess AppState::lock_open_vault() {
    if (master_password_holds > 0) {
        std::fputs("lock order violated: open_vault taken while holding master_password\n", stderr);
        std::abort();
    }
    return open_vault_.lock();
}

AppState::PasswordAccess AppState::lock_master_password() {
    return PasswordAccess(master_password_);
}

}  // namespace selkwarden
