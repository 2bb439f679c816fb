#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace selkwarden {

class AppServices;
class AppState;

// The command table: answers a call it knows through the responder, now or later, and
// reports Handled::Yes; an unknown name is Handled::No and the responder is not touched.
shell::Handled dispatch_command(AppServices& app, AppState& state, const shell::Invocation& call,
                                std::shared_ptr<shell::Responder> responder);

// dispatch_command bound to the one handle and state, as the shell installs it.
shell::CommandHandler command_handler(AppServices& app, AppState& state);

// What the shell runs when it gives up on the page: no page is left to lock the vault, so it is
// locked as lock_vault does.
std::function<void()> page_given_up_handler(AppServices& app, AppState& state);

// Whether the command `name` keeps the main loop until it answers: those that derive a key from
// the master password (create, unlock, change of master password). Free for any other name.
shell::MainLoop main_loop_use(std::string_view name);

// The JSON text of the result, or the error text the page would see.
using CommandAnswer = std::expected<std::string, std::string>;

// Runs one call to its answer and waits for it, answering an unknown name with the shell's
// not-found text. For tools and tests, which have no shell.
CommandAnswer call_command(AppServices& app, AppState& state, const shell::Invocation& call);

}  // namespace selkwarden
