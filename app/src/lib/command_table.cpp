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
#include "shell/app_handle.hpp"
#include "shell/arguments.hpp"
#include "shell/clipboard.hpp"
#include "sync_commands.hpp"
#include "vault_commands.hpp"

namespace selkwarden {
namespace {

using selkwarden_core::record::write;

template <class T>
CommandAnswer answer(CommandResult<T> result) {
    if (!result)
        return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        auto text = write(*result);
        // The result may be a secret (an entry, a generated password): the text is its one copy.
        if constexpr (selkwarden_core::Wipeable<T>) {
            using selkwarden_core::wipe_texts;
            wipe_texts(*result);
        }
        return text;
    }
}

// A synchronous command: arguments taken in the table's order, the first failure ends the
// call before the body runs.
using SyncBody = CommandAnswer (*)(AppServices&, AppState&, const CommandArguments&);

CommandAnswer run_vault_exists(AppServices& app, AppState&, const CommandArguments&) {
    return answer(vault_exists(app));
}
CommandAnswer run_is_unlocked(AppServices&, AppState& state, const CommandArguments&) {
    return answer(CommandResult<bool>(is_unlocked(state)));
}
CommandAnswer run_create_vault(AppServices& app, AppState& state, const CommandArguments& args) {
    auto password = args.take<std::string>("masterPassword");
    if (!password)
        return std::unexpected(std::move(password.error()));
    return answer(create_vault(app, state, SecretText(std::move(*password))));
}
CommandAnswer run_unlock_vault(AppServices& app, AppState& state, const CommandArguments& args) {
    auto password = args.take<std::string>("masterPassword");
    if (!password)
        return std::unexpected(std::move(password.error()));
    return answer(unlock_vault(app, state, SecretText(std::move(*password))));
}
CommandAnswer run_lock_vault(AppServices& app, AppState& state, const CommandArguments&) {
    lock_vault(state);
    // A password copied from the vault leaves the clipboard with it.
    if (shell::AppHandle* shell = app.shell()) {
        if (auto copied = shell->state<shell::CopiedText>())
            copied->forget();
    }
    return answer(CommandResult<void>());
}
CommandAnswer run_change_master_password(AppServices& app, AppState& state,
                                         const CommandArguments& args) {
    auto password = args.take<std::string>("newPassword");
    if (!password)
        return std::unexpected(std::move(password.error()));
    return answer(change_master_password(app, state, SecretText(std::move(*password))));
}
CommandAnswer run_list_items(AppServices&, AppState& state, const CommandArguments&) {
    auto rows = list_items(state);
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    return write_rows(*rows);
}
CommandAnswer run_get_item(AppServices&, AppState& state, const CommandArguments& args) {
    auto id = args.take<std::string>("id");
    if (!id)
        return std::unexpected(std::move(id.error()));
    return answer(get_item(state, *id));
}
CommandAnswer run_save_item(AppServices& app, AppState& state, const CommandArguments& args) {
    auto item = args.take<Item>("item");
    if (!item)
        return std::unexpected(std::move(item.error()));
    return answer(save_item(app, state, std::move(*item)));
}
CommandAnswer run_delete_item(AppServices& app, AppState& state, const CommandArguments& args) {
    auto id = args.take<std::string>("id");
    if (!id)
        return std::unexpected(std::move(id.error()));
    return answer(delete_item(app, state, *id));
}
CommandAnswer run_totp_code(AppServices& app, AppState& state, const CommandArguments& args) {
    auto id = args.take<std::string>("id");
    if (!id)
        return std::unexpected(std::move(id.error()));
    return answer(totp_code(app, state, *id));
}
CommandAnswer run_parse_otpauth(AppServices&, AppState&, const CommandArguments& args) {
    auto uri = args.take<std::string>("uri");
    if (!uri)
        return std::unexpected(std::move(uri.error()));
    auto parsed = answer(parse_otpauth(*uri));
    // It carries the TOTP secret.
    selkwarden_core::wipe_texts(*uri);
    return parsed;
}
CommandAnswer run_generate_password(AppServices&, AppState&, const CommandArguments& args) {
    auto length = args.take<std::uint64_t>("length");
    if (!length)
        return std::unexpected(std::move(length.error()));
    auto uppercase = args.take<bool>("uppercase");
    if (!uppercase)
        return std::unexpected(std::move(uppercase.error()));
    auto digits = args.take<bool>("digits");
    if (!digits)
        return std::unexpected(std::move(digits.error()));
    auto symbols = args.take<bool>("symbols");
    if (!symbols)
        return std::unexpected(std::move(symbols.error()));
    return answer(generate_password(*length, *uppercase, *digits, *symbols));
}

CommandAnswer run_sync_status(AppServices& app, AppState&, const CommandArguments&) {
    return write(sync_status(app));
}
CommandAnswer run_sync_logout(AppServices& app, AppState&, const CommandArguments&) {
    return answer(sync_logout(app));
}

struct Command {
    std::string_view name;
    SyncBody run;
};

// A command that answers from a task of the run time: the event loop goes on at once.
using AsyncStart = void (*)(AppServices&, AppState&, std::shared_ptr<shell::Responder>);

struct AsyncCommand {
    std::string_view name;
    AsyncStart start;
};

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
    Command{"vault_exists", run_vault_exists},
    Command{"is_unlocked", run_is_unlocked},
    Command{"create_vault", run_create_vault},
    Command{"unlock_vault", run_unlock_vault},
    Command{"lock_vault", run_lock_vault},
    Command{"change_master_password", run_change_master_password},
    Command{"list_items", run_list_items},
    Command{"get_item", run_get_item},
    Command{"save_item", run_save_item},
    Command{"delete_item", run_delete_item},
    Command{"totp_code", run_totp_code},
    Command{"parse_otpauth", run_parse_otpauth},
    Command{"generate_password", run_generate_password},
    Command{"sync_status", run_sync_status},
    Command{"sync_logout", run_sync_logout},
};

// Keeps the first answer of a call for a caller that waits for it.
class WaitingResponder : public shell::Responder {
public:
    void resolve(std::string result_json) override { settle(std::move(result_json)); }
    void reject(std::string error_text) override { settle(std::unexpected(std::move(error_text))); }
    CommandAnswer wait() { return future_.get(); }

private:
    void settle(CommandAnswer answer) {
        if (!answered_.test_and_set())
            promise_.set_value(std::move(answer));
    }

    std::atomic_flag answered_;
    std::promise<CommandAnswer> promise_;
    std::future<CommandAnswer> future_ = promise_.get_future();
};

}  // namespace

shell::Handled dispatch_command(AppServices& app, AppState& state, const shell::Invocation& call,
                                std::shared_ptr<shell::Responder> responder) {
    for (const auto& command : kCommands) {
        if (command.name != call.name)
            continue;
        CommandArguments arguments(call);
        auto result = command.run(app, state, arguments);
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

shell::CommandHandler command_handler(AppServices& app, AppState& state) {
    return
        [&app, &state](const shell::Invocation& call, std::shared_ptr<shell::Responder> responder) {
            return dispatch_command(app, state, call, std::move(responder));
        };
}

CommandAnswer call_command(AppServices& app, AppState& state, const shell::Invocation& call) {
    auto responder = std::make_shared<WaitingResponder>();
    if (dispatch_command(app, state, call, responder) == shell::Handled::No)
        return std::unexpected(shell::command_not_found_text(call.name));
    return responder->wait();
}

}  // namespace selkwarden
