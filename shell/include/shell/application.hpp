#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/context.hpp"

// The window shell: a builder that takes plugins and the command handler, then opens the
// configured windows and runs the GTK event loop on the calling thread.

namespace shell {

// What a plugin reaches of the running shell. Everything here may be called from any thread
// unless said otherwise.
class PluginHost : public AppHandle {
public:
    virtual const ApplicationContext& context() const = 0;
    // One event (JSON text) to a channel of the page; events of one thread arrive in the
    // order sent, and before any answer that thread gives afterwards.
    virtual void send_to_channel(std::uint32_t channel, std::string event_json) = 0;
    // Runs job on the main loop.
    virtual void run_on_main(std::function<void()> job) = 0;
    // Ends the process with status.
    virtual void exit(int status) = 0;
    // Starts the installed executable anew with the same arguments, then ends this process.
    virtual std::expected<void, std::string> restart() = 0;
    // The installed executable's path as resolved at start (empty when unknown): what restart
    // starts and an update replaces, also after a replacement.
    virtual std::string executable_path() const = 0;
};

class ShellApp;

// Why run ended without running the application.
enum class RunFailure {
    CannotRun,       // no display, no window, the bus refused: the text says what
    AlreadyRunning,  // another instance holds the data directory
};
struct RunError {
    RunFailure kind;
    std::string text;
};

// The directory whose exclusive lock marks the running instance; a failure means none.
using InstanceDirectory = std::function<std::expected<std::filesystem::path, std::string>()>;

// A group of shell commands, "plugin:GROUP|COMMAND".
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view group() const = 0;
    // Called on the main loop once the context is known, before any window opens.
    virtual void start(PluginHost&) {}
    // Called on the main thread when the application ends: its last window closed, or exit or
    // restart was asked for on the main loop.
    virtual void stop(PluginHost&) {}
    // Called on the main loop after the capability check; Handled::No for a command the plugin
    // does not provide.
    virtual Handled invoke(PluginHost& host, std::string_view command, const Invocation& call,
                           std::shared_ptr<Responder> responder) = 0;
};

class Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // Replaces the default handler, which reports every call as not handled; loop_use names the
    // commands that hold the main loop (none when empty).
    Builder& invoke_handler(CommandHandler handler, MainLoopUse loop_use = {});
    // Runs on the main loop when the shell gives up on a window's page (its web process was lost
    // too often), before the window says so; from then on no page calls a command.
    Builder& on_page_given_up(std::function<void()> hook);
    // One instance per user: a second start hands over to the first over the session bus, or,
    // where the bus cannot tell, is refused while another instance holds directory's lock.
    Builder& single_instance(InstanceDirectory directory);

    // The handle of the application being built; valid for the rest of the process.
    AppHandle& handle();

    // Opens the windows of context and runs the event loop until the last one closes. A second
    // instance asks the first to show its window and returns at once. Fails when there is no
    // display, the context has no window to open or another instance holds the lock.
    std::expected<void, RunError> run(ApplicationContext context);

private:
    ShellApp* m_shell;  // lives until the process ends: workers may still answer into it
};

}  // namespace shell
