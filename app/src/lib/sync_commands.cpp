/*
 * The four sync commands. sync_now takes a copy of the master password, the vault data, the
 * vault's serialized text and the change count while the state's locks are held, and then releases
 * those locks. It runs run_sync on the blocking pool, and apply_merge re-takes the open vault and
 * compares the change count to decide how the result lands. The start_* functions wrap sync_login
 * and sync_now in run-time tasks that answer through a shared responder.
 */
#include "sync_commands.hpp"

#include <utility>

#include "selkwarden_files/replace_file.hpp"
#include "session_file.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "sign_in.hpp"
#include "sync_run.hpp"

namespace selkwarden {
namespace {

constexpr std::string_view kNoRuntime = "the async run time is not available";

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// A success is written as record JSON and resolved; an error's text is rejected.
template <class T>
void answer(shell::Responder& responder, const CommandResult<T>& result) {
    if (result)
        responder.resolve(selkwarden_record::write(*result));
    else
        responder.reject(result.error());
}

// The task: what sync_now copied out of the state, and how the state stood then.
struct SyncCopy {
    SecretText password;
    sync::VaultData local;
    std::string text;
    std::uint64_t changes = 0;

    SyncCopy() = default;
    SyncCopy(SyncCopy&&) = default;
    SyncCopy& operator=(SyncCopy&&) = default;
    // The copied vault data holds secrets, so its texts are wiped whenever a copy is destroyed.
    ~SyncCopy() { selkwarden_core::model::wipe_texts(local); }
};

CommandResult<SyncCopy> copy_for_sync(AppState& state) {
    SyncCopy copy;
    {
        // Scoped, so the password lock is released before unlocked_vault takes the vault lock.
        auto password = state.lock_master_password();
        if (!password->has_value())
            return fail(kVaultLocked);
        copy.password = **password;
    }
    auto open_vault = unlocked_vault(state);
    if (!open_vault)
        return fail(open_vault.error());
    copy.local = (*open_vault)->data();
    auto text = (*open_vault)->serialize();
    if (!text)
        return fail(text.error().display_text());
    copy.text = std::move(*text);
    // The count as it stood at copy time; apply_merge compares against it.
    copy.changes = state.changes();
    return copy;
}

// Applies a merge under the open_vault lock, by what happened since the copy: nothing, a
// change (the merged entries go into the vault open now), or a lock (nothing is applied).
CommandResult<sync::SyncDone> apply_merge(const AppServices& app, AppState& state,
                                          std::uint64_t copied_changes, sync::SyncResult result) {
    auto open_vault = state.lock_open_vault();
    // Locked since the copy: nothing is applied, and zero entries are reported.
    if (!open_vault->has_value())
        return sync::SyncDone{result.revision, 0};

    // Unchanged since the copy. The merged blob is written atomically first, and the open vault is
    // replaced only after that write succeeds, so a failed write leaves memory as it was.
    if (state.changes() == copied_changes) {
        auto path = vault_path(app);
        if (!path)
            return fail(path.error());
        if (auto written = selkwarden_files::replace_file_atomically(
                app.files(), *path, *result.blob, selkwarden_files::kOwnerOnly);
            !written)
            return fail(written.error());
        // Counted before the vault is moved out of the result.
        const std::uint64_t count = result.vault->data().items.size();
        **open_vault = std::move(*result.vault);
        state.note_change();
        return sync::SyncDone{result.revision, count};
    }

    // Saved, deleted or re-sealed meanwhile: keep that and fold the service's entries in.
    Vault& current = **open_vault;
    // The entries changed locally are kept, and the service's entries are folded into the vault
    // that is open now.
    current.merge_from(result.vault->data());
    state.note_change();
    if (auto written = persist(app, current); !written)
        return fail(written.error());
    return sync::SyncDone{result.revision, current.data().items.size()};
}

}  // namespace

// Without a session the status is the default, empty one.
sync::SyncStatus sync_status(const AppServices& app) {
    auto session = sync::load_session(app);
    if (!session)
        return {};
    return sync::SyncStatus{true, session->name, session->sub, session->last_revision};
}

CommandResult<void> sync_logout(const AppServices& app) {
    return sync::clear_session(app);
}

CommandResult<sync::SyncUser> sync_login(AppServices& app) {
    shell::AppHandle* shell = app.shell();
    if (!shell)
        return fail(kNoRuntime);
    auto open_url = [shell](std::string_view url) { return shell->open_url(url); };
    auto signed_in =
        shell->runtime()
            .spawn_blocking([&app, &open_url] {
                return sync::pkce_login(app, app.sync_services(), app.clock(), open_url);
            })
            .join();
    // The outer error means the blocking job failed as a whole; the inner one is the login's own
    // error.
    if (!signed_in)
        return fail(signed_in.error());
    if (!*signed_in)
        return fail(signed_in->error());
    return sync::SyncUser{(*signed_in)->sub, (*signed_in)->name};
}

CommandResult<sync::SyncDone> sync_now(AppServices& app, AppState& state) {
    shell::AppHandle* shell = app.shell();
    if (!shell)
        return fail(kNoRuntime);
    auto copy = copy_for_sync(state);
    if (!copy)
        return fail(copy.error());

    // Read before the copy is moved into the job below.
    const std::uint64_t copied_changes = copy->changes;
    auto ran = shell->runtime()
                   .spawn_blocking([&app, copy = std::move(*copy)]() mutable {
                       return sync::run_sync(app, app.sync_services(), app.clock(),
                                             std::move(copy.password), std::move(copy.local),
                                             std::move(copy.text));
                   })
                   .join();
    if (!ran)
        return fail(ran.error());
    if (!*ran)
        return fail(ran->error());
    sync::SyncResult result = std::move(**ran);

    // A merge is applied only when both a vault and a blob came back; otherwise the result gives
    // only the revision, together with the count in the open vault or zero.
    if (result.vault && result.blob)
        return apply_merge(app, state, copied_changes, std::move(result));
    auto open_vault = state.lock_open_vault();
    const std::uint64_t count = open_vault->has_value() ? (*open_vault)->data().items.size() : 0;
    return sync::SyncDone{result.revision, count};
}

void start_sync_login(AppServices& app, std::shared_ptr<shell::Responder> responder) {
    shell::AppHandle* shell = app.shell();
    if (!shell)
        return responder->reject(std::string(kNoRuntime));
    // The first callback answers when the task body ends; the second rejects with the run time's
    // text when the task fails. Both hold the responder by shared_ptr, which keeps it alive for
    // either outcome.
    shell->runtime().spawn([&app, responder] { answer(*responder, sync_login(app)); },
                           [responder](const std::string& text) { responder->reject(text); });
}

void start_sync_now(AppServices& app, AppState& state,
                    std::shared_ptr<shell::Responder> responder) {
    shell::AppHandle* shell = app.shell();
    if (!shell)
        return responder->reject(std::string(kNoRuntime));
    shell->runtime().spawn([&app, &state, responder] { answer(*responder, sync_now(app, state)); },
                           [responder](const std::string& text) { responder->reject(text); });
}

}  // namespace selkwarden
