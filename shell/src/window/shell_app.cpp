#include "shell_app.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <string_view>

#include "asset_scheme.hpp"
#include "capability_check.hpp"
#include "pending_drawing.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "shell/arguments.hpp"
#include "url_launcher.hpp"
#include "web_view_bridge.hpp"

namespace shell {

namespace {

// The program name names the executable and its desktop entry; the windows' X class is the
// product name, the entry's StartupWMClass. GTK reads both when it starts.
void set_program_identity(const ApplicationContext& context) {
    const std::string& program = context.package.internal_name.empty()
                                     ? context.product_name
                                     : context.package.internal_name;
    g_set_prgname(program.c_str());
    gdk_set_program_class(context.product_name.c_str());
    g_set_application_name(context.product_name.c_str());
}

}  // namespace

struct ShellCallbacks {
    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        if (--app->m_open_windows == 0)
            gtk_main_quit();
    }

    // A second start asked this instance to show itself.
    static void on_activate(GApplication*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        for (auto& window : app->m_windows) {
            if (window->window)
                gtk_window_present(GTK_WINDOW(window->window));
        }
    }
};

ShellApp::ShellApp() : m_runtime(std::make_unique<Runtime>()), m_process(own_process()) {}

// Release builds never accept automation, whatever the context asks for.
bool ShellApp::automation_accepted() const {
#ifdef SELKWARDEN_ACCEPT_AUTOMATION
    return m_context.automation_allowed;
#else
    return false;
#endif
}

Compositing ShellApp::compositing() const {
#ifdef SELKWARDEN_ACCEPT_AUTOMATION
    // The window tests draw as a release build does, and check it on the window's pixels.
    if (const char* mode = g_getenv("SELKWARDEN_TEST_COMPOSITING");
        mode && std::string_view(mode) == "off")
        return Compositing::Off;
#endif
    return automation_accepted() ? Compositing::On : Compositing::Off;
}

std::expected<void, std::string> ShellApp::open_url(std::string_view url) {
    auto launch = [text = std::string(url)] { return launch_default_handler(text); };
    if (g_main_context_is_owner(g_main_context_default()))
        return launch();
    // Off the main loop (a sign-in worker): launch there and wait.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    m_queue.post([launch, done] { done->set_value(launch()); });
    return result.get();
}

void ShellApp::send_to_channel(std::uint32_t channel, std::string event_json) {
    m_queue.post([this, channel, text = std::move(event_json)] {
        for (auto& window : m_windows) {
            if (window->view)
                deliver_to_channel(window->view, channel, text);
        }
    });
}

void ShellApp::exit(int status) {
    // Plugins end on the main thread only (the clipboard's copy); an exit from elsewhere skips it.
    if (g_main_context_is_owner(g_main_context_default())) {
        for (auto& plugin : plugins)
            plugin->stop(*this);
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

std::expected<void, std::string> ShellApp::restart() {
    if (auto started = start_anew(m_process, m_instance); !started)
        return started;
    exit(0);
    return {};
}

void ShellApp::dispatch(Window& window, Invocation call, std::shared_ptr<Responder> responder) {
    // Arguments may carry a master password or a text to copy (a password): zeroed however the
    // call ends here, the whole buffer. Handlers that need them later keep a copy.
    struct Wipe {
        std::string& text;
        ~Wipe() { selkwarden_wipe::wipe_texts(text); }
    } wipe{call.arguments};
    const auto origin = is_local_address(webkit_web_view_get_uri(window.view))
                            ? ContentOrigin::Local
                            : ContentOrigin::Remote;
    // The bridge serves the application's own pages only.
    if (origin != ContentOrigin::Local) {
        responder->reject("Command " + call.name + " not allowed for remote content");
        return;
    }

    if (call.name.starts_with("plugin:")) {
        nlohmann::json args = nlohmann::json::object();
        if (call.payload == Payload::Json)
            args = nlohmann::json::parse(call.arguments, nullptr, false);
        auto allowed = check_shell_command(m_context.capability, {window.config->label, origin},
                                           call.name, args);
        if (!allowed) {
            responder->reject(allowed.error());
            return;
        }
        auto name = parse_shell_command_name(call.name);
        Handled handled = Handled::No;
        for (auto& plugin : plugins) {
            if (name && plugin->group() == name->group) {
                handled = plugin->invoke(*this, name->command, call, responder);
                break;
            }
        }
        if (handled == Handled::No)
            responder->reject(not_provided_text(call.name));
        return;
    }

    if (!handler || handler(call, responder) == Handled::No)
        responder->reject(command_not_found_text(call.name));
}

std::expected<void, std::string> ShellApp::open_window(const WindowConfig& config) {
    auto window = std::make_unique<Window>();
    window->config = &config;
    WebKitUserContentManager* content = SELKWARDEN_TRY(new_bridge_content(
        m_queue,
        [this, target = window.get()](Invocation call, std::shared_ptr<Responder> responder) {
            hand_on(target->window, call, loop_use,
                    [&] { dispatch(*target, std::move(call), std::move(responder)); });
        }));
    build_window(*window,
                 {m_web_context, content, compositing(), automation_accepted(),
                  [this] { return m_automation.connected(); }, page_given_up},
                 m_context.window_icon, m_context.product_name);
    // The window stays out of the GtkApplication, which only keeps the instance single: GTK 3
    // would send a GtkApplication window's id as its Wayland app_id, and a Wayland desktop then
    // looks for a desktop entry of that name; without it GTK sends the program name, as X11 does
    // in WM_CLASS, and both find selkwarden.desktop. A second start still raises it (on_activate).
    g_signal_connect(window->window, "destroy", G_CALLBACK(ShellCallbacks::on_window_destroyed),
                     this);
    ++m_open_windows;
    show_window(*window);
    m_windows.push_back(std::move(window));
    return {};
}

std::expected<void, RunError> ShellApp::run(ApplicationContext context) {
    m_context = std::move(context);
    auto cannot_run = [](std::string text) {
        return std::unexpected(RunError{RunFailure::CannotRun, std::move(text)});
    };
    if (m_context.windows.empty())
        return cannot_run("the application has no window to open");
    set_program_identity(m_context);
    set_webkit_environment(compositing());
    close_remote_inspector(automation_accepted() ? Automation::Accepted : Automation::Refused);
    if (!gtk_init_check(nullptr, nullptr))
        return cannot_run("failed to initialise GTK: cannot open the display");

    if (instance_directory) {
        if (!g_application_id_is_valid(m_context.identifier.c_str()))
            return cannot_run("the application identifier is not a valid name: " +
                              m_context.identifier);
        m_application =
            gtk_application_new(m_context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(m_application, "activate", G_CALLBACK(ShellCallbacks::on_activate), this);
        auto claim = m_instance.claim(G_APPLICATION(m_application), instance_directory);
        if (!claim)
            return cannot_run(claim.error());
        if (*claim == InstanceGuard::Claim::HandedOver)
            return {};
        if (*claim == InstanceGuard::Claim::Refused)
            return std::unexpected(RunError{RunFailure::AlreadyRunning, {}});
    }

    m_web_context = new_web_context();
    register_asset_scheme(m_web_context, m_context.assets);
    if (automation_accepted()) {
        m_automation.accept(m_web_context, m_context.product_name, m_context.version, [this] {
            return m_windows.empty() ? nullptr : m_windows.front()->view;
        });
    }

    for (auto& plugin : plugins)
        plugin->start(*this);
    for (const auto& config : m_context.windows) {
        if (auto opened = open_window(config); !opened)
            return cannot_run(opened.error());
    }
    gtk_main();
    for (auto& plugin : plugins)
        plugin->stop(*this);
    return {};
}

}  // namespace shell
