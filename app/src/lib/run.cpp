/*
 * Starts the application. It registers the shell plugins and creates the state and services, which
 * live for the whole process. It installs the command table, the page-given-up handler and a
 * single-instance key taken from the vault's directory. It then builds the generated context on a
 * thread with an 8 MiB stack and runs the builder. An instance that is already running ends the
 * process with status 1, and any other start-up failure ends it with status 101.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app_services.hpp"
#include "app_state.hpp"
#include "bundle/context.hpp"
#include "command_table.hpp"
#include "selkwarden_try/try.hpp"
#include "shell/application.hpp"
#include "shell/plugins.hpp"
#include "vault_commands.hpp"

namespace selkwarden {
namespace {

constexpr int kStartupFailure = 101;
constexpr int kAlreadyRunning = 1;
constexpr const char* kAlreadyRunningText =
    "Selkwarden läuft bereits. Ein zweiter Start mit demselben Datenverzeichnis ist nicht möglich.";
constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;
constexpr const char* kConfigurationThread = "app-context";

[[noreturn]] void fail_startup(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(kStartupFailure);
}

struct ConfigurationJob {
    std::optional<shell::ApplicationContext> context;
};

// Exceptions are caught here so none leaves the thread's start routine. On a failure the context
// stays empty, and the caller turns that into a start-up failure.
void* build_configuration(void* arg) {
    auto* job = static_cast<ConfigurationJob*>(arg);
    pthread_setname_np(pthread_self(), kConfigurationThread);
    try {
        job->context = bundle::generate_context();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", kConfigurationThread, e.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' failed\n", kConfigurationThread);
    }
    return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
shell::ApplicationContext configuration_on_own_thread() {
    ConfigurationJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // When the stack size cannot be set, no thread is created and the error reaches fail_startup
    // below.
    int error = pthread_attr_setstacksize(&attributes, kConfigurationStack);
    pthread_t thread{};
    if (error == 0)
        error = pthread_create(&thread, &attributes, build_configuration, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail_startup(std::string("unable to create thread with 8MiB stack: ") +
                     std::strerror(error));
    // The job lives on this stack, so the thread is joined before the context is read from it.
    pthread_join(thread, nullptr);
    if (!job.context)
        fail_startup("creating the generated application context failed during creation");
    return std::move(*job.context);
}

}  // namespace

void run() {
    shell::Builder builder;
    builder.plugin(shell::make_opener_plugin());
    builder.plugin(shell::make_updater_plugin());
    builder.plugin(shell::make_process_plugin());
    auto clipboard = shell::make_clipboard_plugin();
    builder.plugin(std::move(clipboard.plugin));

    // Both live as long as the process: tasks may still answer while it ends.
    static AppState& state = *new AppState();
    // Static, so the references captured by the handlers below stay valid after run returns.
    static AppServices app = AppServices::for_current_user();
    app.attach_shell(builder.handle());
    // The page's copies: lock_vault takes them off the clipboard.
    app.attach_copied_text(std::move(clipboard.copied));
    // main_loop_use decides, per command name, whether a call keeps the main loop until it
    // answers.
    builder.invoke_handler(command_handler(app, state), main_loop_use);
    builder.on_page_given_up(page_given_up_handler(app, state));
    // Two instances on one vault would each save their own copy and lose the other's entries.
    builder.single_instance([]() -> std::expected<std::filesystem::path, std::string> {
        // The lock is keyed on the vault's parent directory; when vault_path fails, its text is
        // passed out as the error.
        const std::filesystem::path vault = SELKWARDEN_TRY(vault_path(app));
        return vault.parent_path();
    });

    auto context = configuration_on_own_thread();
    auto ran = builder.run(std::move(context));
    // Checked before the general failure, so a second start exits with status 1 and its own
    // message instead of 101.
    if (!ran && ran.error().kind == shell::RunFailure::AlreadyRunning) {
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        std::exit(kAlreadyRunning);
    }
    if (!ran)
        fail_startup("running the application failed: " + ran.error().text);
}

}  // namespace selkwarden
