/*
 * Maps the page's command names to handlers and answers each call through a shell responder. A
 * synchronous command reads its JSON arguments into a record, runs, and is written back as JSON
 * text, with its secrets wiped. Two asynchronous commands pass the responder on to a sync task and
 * return at once. dispatch_command searches the synchronous table first and then the asynchronous
 * one. call_command wraps it with a responder that blocks until the first answer.
 */
#include "command_table.hpp"

#include <array>
#include <future>
#include <string_view>
#include <utility>

#include "app_services.hpp"
#include "app_state.hpp"
#include "command_arguments.hpp"
#include "entry_commands.hpp"
#include "password_generator.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "shell/arguments.hpp"
#include "sync_commands.hpp"
#include "vault_commands.hpp"

namespace selkwarden {
namespace {

using selkwarden_record::write;

// Turns a result into an answer: an error passes through unchanged, a void success becomes the
// JSON text null, and any other value is written as JSON.
template <class T>
CommandAnswer answer(CommandResult<T> result) {
    if (!result)
        return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        auto text = write(*result);
        // The result may be a secret (an entry, a generated password): the text is its one copy.
        if constexpr (selkwarden_wipe::Wipeable<T>) {
            using selkwarden_wipe::wipe_texts;
            wipe_texts(*result);
        }
        return text;
    }
}

// A synchronous command's body: its argument record is read before it runs, in the record's
// order, and the first failure ends the call.
template <class Arguments>
using Body = CommandAnswer (*)(AppServices&, AppState&, Arguments&);
using SyncRun = CommandAnswer (*)(AppServices&, AppState&, const shell::Invocation&);

// Order matters here. A bytes payload is refused before anything is read. Then the arguments are
// read, and a missing or malformed key ends the call with the shell's text. Only then does the
// body run. Wiping happens after the body returns, so the body can still use the texts.
template <class Arguments, Body<Arguments> body>
CommandAnswer with_arguments(AppServices& app, AppState& state, const shell::Invocation& call) {
    if (auto refused = refused_payload<Arguments>(call))
        return std::unexpected(std::move(*refused));
    auto arguments = selkwarden_record::read_arguments<Arguments>(call.arguments);
    if (!arguments)
        return std::unexpected(argument_error_text(call, arguments.error()));
    auto result = body(app, state, *arguments);
    if constexpr (selkwarden_wipe::Wipeable<Arguments>)
        wipe_texts(*arguments);
    return result;
}

CommandAnswer run_vault_exists(AppServices& app, AppState&, NoArguments&) {
    return answer(vault_exists(app));
}
CommandAnswer run_is_unlocked(AppServices&, AppState& state, NoArguments&) {
    return answer(CommandResult<bool>(is_unlocked(state)));
}
CommandAnswer run_create_vault(AppServices& app, AppState& state, MasterPasswordArguments& args) {
    return answer(create_vault(app, state, SecretText(std::move(args.master_password))));
}
CommandAnswer run_unlock_vault(AppServices& app, AppState& state, MasterPasswordArguments& args) {
    return answer(unlock_vault(app, state, SecretText(std::move(args.master_password))));
}
CommandAnswer run_lock_vault(AppServices& app, AppState& state, NoArguments&) {
    lock_vault(app, state);
    return answer(CommandResult<void>());
}
CommandAnswer run_change_master_password(AppServices& app, AppState& state,
                                         NewPasswordArguments& args) {
    return answer(change_master_password(app, state, SecretText(std::move(args.new_password))));
}
// The rows are written by write_rows, not by answer, so no wipe step runs on them.
CommandAnswer run_list_items(AppServices&, AppState& state, NoArguments&) {
    return write_rows(SELKWARDEN_TRY(list_items(state)));
}
CommandAnswer run_get_item(AppServices&, AppState& state, IdArguments& args) {
    return answer(get_item(state, args.id));
}
CommandAnswer run_save_item(AppServices& app, AppState& state, ItemArguments& args) {
    return answer(save_item(app, state, std::move(args.item)));
}
CommandAnswer run_delete_item(AppServices& app, AppState& state, IdArguments& args) {
    return answer(delete_item(app, state, args.id));
}
CommandAnswer run_totp_code(AppServices& app, AppState& state, IdArguments& args) {
    return answer(totp_code(app, state, args.id));
}
// The uri carries the TOTP secret: zeroed with the arguments.
CommandAnswer run_parse_otpauth(AppServices&, AppState&, UriArguments& args) {
    return answer(parse_otpauth(args.uri));
}
CommandAnswer run_generate_password(AppServices&, AppState&, PasswordRulesArguments& args) {
    return answer(generate_password(args.length, args.uppercase, args.digits, args.symbols));
}

// sync_status gives a plain value, which is written directly as a success.
CommandAnswer run_sync_status(AppServices& app, AppState&, NoArguments&) {
    return write(sync_status(app));
}
CommandAnswer run_sync_logout(AppServices& app, AppState&, NoArguments&) {
    return answer(sync_logout(app));
}

struct Command {
    std::string_view name;
    SyncRun run;
    // A key derivation runs on the main loop, which stands still until it ends.
    shell::MainLoop loop = shell::MainLoop::Free;
};

// A command that answers from a task of the run time: the event loop goes on at once.
using AsyncStart = void (*)(AppServices&, AppState&, std::shared_ptr<shell::Responder>);

struct AsyncCommand {
    std::string_view name;
    AsyncStart start;
};

// These commands do not answer inside dispatch_command; their start functions take ownership of
// the responder and answer it later.
constexpr std::array kAsyncCommands = {
    AsyncCommand{"sync_login",
                 [](AppServices& app, AppState&, std::shared_ptr<shell::Responder> responder) {
                     start_sync_login(app, std::move(responder));
                 }},
    AsyncCommand{
        "sync_now",
        [](AppServices& app, AppState& state, std::shared_ptr<shell::Responder> responder) {
            start_sync_now(app, state, std::move(responder));
        }},
};

// The page's commands.
constexpr std::array kCommands = {
    Command{"vault_exists", with_arguments<NoArguments, run_vault_exists>},
    Command{"is_unlocked", with_arguments<NoArguments, run_is_unlocked>},
    Command{"create_vault", with_arguments<MasterPasswordArguments, run_create_vault>,
            shell::MainLoop::Held},
    Command{"unlock_vault", with_arguments<MasterPasswordArguments, run_unlock_vault>,
            shell::MainLoop::Held},
    Command{"lock_vault", with_arguments<NoArguments, run_lock_vault>},
    Command{"change_master_password",
            with_arguments<NewPasswordArguments, run_change_master_password>,
            shell::MainLoop::Held},
    Command{"list_items", with_arguments<NoArguments, run_list_items>},
    Command{"get_item", with_arguments<IdArguments, run_get_item>},
    Command{"save_item", with_arguments<ItemArguments, run_save_item>},
    Command{"delete_item", with_arguments<IdArguments, run_delete_item>},
    Command{"totp_code", with_arguments<IdArguments, run_totp_code>},
    Command{"parse_otpauth", with_arguments<UriArguments, run_parse_otpauth>},
    Command{"generate_password", with_arguments<PasswordRulesArguments, run_generate_password>},
    Command{"sync_status", with_arguments<NoArguments, run_sync_status>},
    Command{"sync_logout", with_arguments<NoArguments, run_sync_logout>},
};

// Keeps the first answer of a call for a caller that waits for it.
class WaitingResponder : public shell::Responder {
public:
    // resolve and reject may be called more than once in total. Only the first call settles the
    // promise, and later ones are dropped, so set_value is never called twice.
    void resolve(std::string result_json) override { settle(std::move(result_json)); }
    void reject(std::string error_text) override { settle(std::unexpected(std::move(error_text))); }
    CommandAnswer wait() { return future_.get(); }

private:
    void settle(CommandAnswer answer) {
        if (!answered_.test_and_set())
            promise_.set_value(std::move(answer));
    }

    // Since C++20 an atomic_flag starts clear. The future is taken at construction, before any
    // settle, because a promise hands out its future only once.
    std::atomic_flag answered_;
    std::promise<CommandAnswer> promise_;
    std::future<CommandAnswer> future_ = promise_.get_future();
};

}  // namespace

// Searches by exact name. A synchronous command has been answered before this returns, while an
// asynchronous one has only received the responder. For an unknown name it returns Handled::No and
// never uses the responder.
shell::Handled dispatch_command(AppServices& app, AppState& state, const shell::Invocation& call,
                                std::shared_ptr<shell::Responder> responder) {
    for (const auto& command : kCommands) {
        if (command.name != call.name)
            continue;
        auto result = command.run(app, state, call);
        if (result)
            responder->resolve(std::move(*result));
        else
            responder->reject(std::move(result.error()));
        return shell::Handled::Yes;
    }
    for (const auto& command : kAsyncCommands) {
        if (command.name != call.name)
            continue;
        command.start(app, state, std::move(responder));
        return shell::Handled::Yes;
    }
    return shell::Handled::No;
}

// The handler captures app and state by reference, so both must outlive it.
shell::CommandHandler command_handler(AppServices& app, AppState& state) {
    return
        [&app, &state](const shell::Invocation& call, std::shared_ptr<shell::Responder> responder) {
            return dispatch_command(app, state, call, std::move(responder));
        };
}

// Locks the vault when called; like the command handler, it captures app and state by reference.
std::function<void()> page_given_up_handler(AppServices& app, AppState& state) {
    return [&app, &state] { lock_vault(app, state); };
}

// Only create_vault, unlock_vault and change_master_password are listed as Held. Any other name,
// whether asynchronous or unknown, gets Free.
shell::MainLoop main_loop_use(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name)
            return command.loop;
    }
    return shell::MainLoop::Free;
}

// For synchronous callers such as the benchmarks. An unknown name gets the shell's not-found text.
// Otherwise the call blocks on the future, which for sync_now means waiting until its task
// answers.
CommandAnswer call_command(AppServices& app, AppState& state, const shell::Invocation& call) {
    auto responder = std::make_shared<WaitingResponder>();
    if (dispatch_command(app, state, call, responder) == shell::Handled::No)
        return std::unexpected(shell::command_not_found_text(call.name));
    return responder->wait();
}

}  // namespace selkwarden
