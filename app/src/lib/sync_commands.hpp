#pragma once

#include <memory>

#include "app_services.hpp"
#include "app_state.hpp"
#include "shell/command.hpp"
#include "sync_records.hpp"
#include "vault_commands.hpp"

// The four sync commands. sync_status and sync_logout run on the event loop and touch only
// the session file; sync_login and sync_now start a task on the run time and answer when it
// ends, their network work and key derivations on its pool for blocking work.

namespace selkwarden {

sync::SyncStatus sync_status(const AppServices& app);
CommandResult<void> sync_logout(const AppServices& app);

// Run on a worker of the run time; they block it until the answer is known.
CommandResult<sync::SyncUser> sync_login(AppServices& app);
CommandResult<sync::SyncDone> sync_now(AppServices& app, AppState& state);

// Starts the command as a task and answers through the responder when it ends; the run time's
// failed-task text when the task fails as a whole.
void start_sync_login(AppServices& app, std::shared_ptr<shell::Responder> responder);
void start_sync_now(AppServices& app, AppState& state, std::shared_ptr<shell::Responder> responder);

}  // namespace selkwarden
