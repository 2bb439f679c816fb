/*
 * Runs the GTK main loop that hosts the application's WebKit windows. Each window loads only the
 * embedded assets through the "app" scheme and talks to the application through a script-message
 * bridge. run stores the context, sets the program identity and the WebKit environment,
 * initialises GTK, and may claim the single instance. It then creates the web context, registers
 * the asset scheme, starts the plugins, opens each configured window and enters gtk_main, stopping
 * the plugins when it returns. Each call from a page is checked against its window's random token
 * in on_message and routed by dispatch to a plugin or to the application's handler. Work from
 * other threads reaches GTK only through m_queue.
 */
#include "shell_app.hpp"

#include <string.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "bridge_responder.hpp"
#include "pending_drawing.hpp"
#include "script_dialogs.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "shell/arguments.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_message.hpp"
#include "shell/capability_check.hpp"
#include "web_process_loss.hpp"
#include "web_view_settings.hpp"

namespace shell {

// The page's bridge script: a single function expression that open_window calls with the window's
// token.
extern const std::string_view kBridgeInitScript;

namespace {

// Used both as the signal detail and as the registered handler name in open_window, so the page
// posts its calls under this name.
constexpr const char* kMessageHandler = "selkwarden";
// Served by on_asset_request. Start pages are built from this scheme plus "://localhost/", so they
// fall within kLocalOrigin.
constexpr const char* kScheme = "app";
// Every page and frame of the view comes from here; nothing else is loaded.
constexpr std::string_view kLocalOrigin = "app://localhost/";
// Scripts and styles from the application itself only: no frames, objects, workers, forms or
// connections elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

bool is_local_address(const char* uri) {
    return uri && std::string_view(uri).starts_with(kLocalOrigin);
}

// The secret that ties a call to the bridge script of the window's top frame; empty when the
// system has no randomness to give.
std::string bridge_token() {
    // Sixteen random bytes give a token of 32 lowercase hex characters. With flags 0, getrandom
    // waits for the pool; an error (-1) or a short read yields the empty token, which open_window
    // refuses.
    unsigned char random[16];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        // High nibble first: the byte 0xa7 becomes "a7".
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    // Only the raw bytes are zeroed; the hex token lives on in the Window.
    selkwarden_wipe::wipe_bytes(random, sizeof random);
    return token;
}

// A JS string of text's bytes, NULs included.
JSCValue* js_text(JSCContext* js, const std::string& text) {
    // The GBytes borrows text's buffer without copying, so text must stay alive while the JS
    // string is made. Passing the length rather than a C string keeps embedded NULs.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    return value;
}

// The bridge's answer to one call: [ok, text].
JSCValue* js_answer(JSCContext* js, bool ok, const std::string& text) {
    // The pointer array drops its references with g_object_unref once the JS array has been built
    // from its two elements.
    GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(items, jsc_value_new_boolean(js, ok ? TRUE : FALSE));
    g_ptr_array_add(items, js_text(js, text));
    JSCValue* array = jsc_value_new_array_from_garray(js, items);
    g_ptr_array_unref(items);
    return array;
}

// readlink writes no terminating NUL and returns the byte count, so the buffer is cut to that
// count. An error or an empty result gives the empty string, which restart reports as a missing
// executable.
std::string read_link(const char* path) {
    std::string buffer(4096, '\0');
    auto n = readlink(path, buffer.data(), buffer.size());
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// /proc/self/cmdline ends each argument with a NUL: "prog\0--x\0" splits into "prog" and "--x".
// The trailing NUL ends the loop without adding an empty element. The program name is dropped so
// that restart can put m_executable in its place.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

// Answers the page's reply; it holds the reply until the responder drops it on the main loop.
BridgeResponder::Deliver reply_to(WebKitScriptMessageReply* reply, JSCContext* js) {
    // The reply and the JS context are referenced into shared pointers, so the returned function
    // keeps both alive after on_message has returned. The last copy of the function releases them.
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(js)), g_object_unref);
    // Always a reply of [ok, text]: a rejected reply reaches a page driven by WebDriver as a
    // script error instead of a rejection the page can catch.
    return [held, context](bool ok, const std::string& text) {
        // The answer is built in the held context and handed to the reply, then the local
        // reference is dropped.
        JSCValue* value = js_answer(context.get(), ok, text);
        webkit_script_message_reply_return_value(held.get(), value);
        g_object_unref(value);
    };
}

// The program name names the executable and its desktop entry; the windows' X class is the
// product name, the entry's StartupWMClass. GTK reads both when it starts.
void set_program_identity(const ApplicationContext& context) {
    // internal_name when it is set, otherwise product_name. run calls this before gtk_init_check,
    // so GTK sees the names at start-up.
    const std::string& program = context.package.internal_name.empty()
                                     ? context.product_name
                                     : context.package.internal_name;
    g_set_prgname(program.c_str());
    gdk_set_program_class(context.product_name.c_str());
    g_set_application_name(context.product_name.c_str());
}

}  // namespace

// Static GObject signal handlers that reach into ShellApp's members. Their data pointer is the
// Window or the ShellApp, whichever the connecting code in open_window and run passed.
struct ShellCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer data) {
        // The Window comes from the signal connection; the ShellApp is found through the data
        // open_window stored on the view under "selkwarden-shell".
        auto* window = static_cast<Window*>(data);
        auto* app =
            static_cast<ShellApp*>(g_object_get_data(G_OBJECT(window->view), "selkwarden-shell"));
        JSCContext* js = jsc_value_get_context(message);
        // The message is checked against this window's token. A message that fails is answered at
        // once with [false, error] and never reaches dispatch.
        auto call = read_bridge_message(message, window->bridge_token);
        if (!call) {
            JSCValue* answer = js_answer(js, false, call.error());
            webkit_script_message_reply_return_value(reply, answer);
            g_object_unref(answer);
            // Returning TRUE tells WebKit that this handler answers the message itself.
            return TRUE;
        }
        auto responder =
            std::make_shared<BridgeResponder>(app->queue(), call->name, reply_to(reply, js));
        show_pending_drawing(window->window);
        app->dispatch(*window, std::move(*call), std::move(responder));
        return TRUE;
    }

    // Nothing but the application's own pages, in any frame; no new windows.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        // A navigation covers the top frame and subframes alike; a response decision is checked as
        // well. Any other decision type, new windows included, is ignored outright.
        WebKitURIRequest* request = nullptr;
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
                request = webkit_navigation_action_get_request(
                    webkit_navigation_policy_decision_get_navigation_action(
                        WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
                break;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                request = webkit_response_policy_decision_get_request(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision));
                break;
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            default:
                webkit_policy_decision_ignore(decision);
                return TRUE;
        }
        // FALSE leaves the decision to WebKit's default, which goes ahead. A non-local request is
        // ignored and TRUE reports it as decided, so an https page never loads in any frame.
        if (is_local_address(webkit_uri_request_get_uri(request)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        // serve_asset resolves the request path against the asset table and answers with a status,
        // a content type and a body.
        auto answer =
            serve_asset(app->m_context.assets, webkit_uri_scheme_request_get_path(request));
        // The body moves to the heap so the stream can read it without a copy. The free function
        // deletes the string when the last GBytes reference goes.
        auto* body = new std::string(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        // Once headers are set, WebKit takes the type only from them.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Only the local references are dropped here, once the request has been finished.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // m_open_windows counts the windows open_window created. The last one destroyed leaves
    // gtk_main, after which run stops the plugins.
    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        if (--app->m_open_windows == 0)
            gtk_main_quit();
    }

    // A second start asked this instance to show itself.
    static void on_activate(GApplication*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        // Windows without a GTK window are skipped.
        for (auto& window : app->m_windows) {
            if (window->window)
                gtk_window_present(GTK_WINDOW(window->window));
        }
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        // The page's close request destroys the GTK window, which in turn triggers
        // on_window_destroyed.
        gtk_widget_destroy(static_cast<Window*>(data)->window);
    }

    // Files dropped from other applications are the shell's: the view would otherwise leave the
    // page for the file. Drags within the page go on to the view.
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time,
                                 gpointer) {
        // A drag whose source widget is in this process passes to the view. A foreign drag that
        // offers text/uri-list is finished as failed and kept from the view by returning TRUE;
        // foreign drags without it also go on.
        if (gtk_drag_get_source_widget(drag))
            return FALSE;
        for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
            gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
            bool files = g_strcmp0(name, "text/uri-list") == 0;
            g_free(name);
            if (files) {
                gtk_drag_finish(drag, FALSE, FALSE, time);
                return TRUE;
            }
        }
        return FALSE;
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        // WebDriver drives the first window's view rather than a new one; with no windows there is
        // nothing to give.
        return app->m_windows.empty() ? nullptr : app->m_windows.front()->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* app = static_cast<ShellApp*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->m_context.product_name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        // "1.4.2" gives 1, 4, 2; "2.0" leaves micro at 0; text that does not parse leaves all
        // three at 0.
        std::sscanf(app->m_context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
        // The context drops the session when its driver goes away.
        ++app->m_automation_sessions;
        // The weak reference takes the count down when the session object is finalised, so the
        // dialog check in open_window sees only live sessions.
        g_object_weak_ref(
            G_OBJECT(session),
            [](gpointer data, GObject*) { --static_cast<ShellApp*>(data)->m_automation_sessions; },
            app);
    }
};

// The executable and the arguments are read at construction. restart therefore uses the start-up
// path even after install has replaced the file.
ShellApp::ShellApp()
    : m_runtime(std::make_unique<Runtime>()),
      m_executable(read_link("/proc/self/exe")),
      m_argv(own_arguments()) {}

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
    // Compositing is on only when automation is accepted, so release builds always draw without
    // it.
    return automation_accepted() ? Compositing::On : Compositing::Off;
}

std::shared_ptr<void> ShellApp::state_of(std::type_index type) const {
    // States are keyed by type; a type with no entry gives null.
    auto it = states.find(type);
    return it == states.end() ? nullptr : it->second;
}

std::expected<void, std::string> ShellApp::open_url(std::string_view url) {
    // The launch copies the URL, so it owns its text when it runs as a task on the main loop.
    auto launch = [text = std::string(url)]() -> std::expected<void, std::string> {
        GAppLaunchContext* context = g_app_launch_context_new();
        keep_webkit_environment_from(context);
        GError* error = nullptr;
        const bool launched = g_app_info_launch_default_for_uri(text.c_str(), context, &error);
        g_object_unref(context);
        if (launched)
            return {};
        // The message is copied out before g_clear_error frees the error.
        std::string message = error ? error->message : "no handler for the URL";
        g_clear_error(&error);
        return std::unexpected(message);
    };
    // On the main loop the launch runs directly. From any other thread it is posted to m_queue,
    // and the caller blocks on the future until the main loop has run it.
    if (g_main_context_is_owner(g_main_context_default()))
        return launch();
    // Off the main loop (a sign-in worker): launch there and wait.
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = done->get_future();
    m_queue.post([launch, done] { done->set_value(launch()); });
    return result.get();
}

void ShellApp::send_to_channel(std::uint32_t channel, std::string event_json) {
    // Posted so that all WebKit calls happen on the main loop; the event text moves into the task.
    // Every window that has a view receives the event.
    m_queue.post([this, channel, text = std::move(event_json)] {
        for (auto& window : m_windows) {
            if (!window->view)
                continue;
            // The channel and the text are passed as the arguments id (uint32) and message
            // (string), so the event text is never spliced into the script source.
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "id", "u", channel);
            g_variant_dict_insert(&args, "message", "s", text.c_str());
            webkit_web_view_call_async_javascript_function(
                window->view, "window.__selkwarden.__deliver(id, message);", -1,
                g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    });
}

void ShellApp::exit(int status) {
    // Plugins end on the main thread only (the clipboard's copy); an exit from elsewhere skips it.
    if (g_main_context_is_owner(g_main_context_default())) {
        for (auto& plugin : plugins)
            plugin->stop(*this);
    }
    // std::_Exit runs no atexit handlers or static destructors; buffered stdio output is flushed
    // first so that it is not lost.
    std::fflush(nullptr);
    std::_Exit(status);
}

std::expected<void, std::string> ShellApp::restart() {
    if (m_executable.empty())
        return std::unexpected(std::string("the installed executable cannot be found"));
    // A replaced executable shows as "<path> (deleted)" in /proc; the path is what we start.
    std::vector<char*> argv;
    // argv points into m_executable and m_argv, which stay alive throughout g_spawn_async.
    argv.push_back(m_executable.data());
    for (auto& a : m_argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new process must find the name and the lock free, or it would hand over to this one.
    m_instance.release();
    GError* error = nullptr;
    gchar** environment = environment_without_webkit_options();
    const bool spawned = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr,
                                       nullptr, nullptr, &error);
    // The stripped environment is freed whether or not the spawn succeeded.
    g_strfreev(environment);
    if (!spawned) {
        m_instance.reclaim();
        std::string message = "restart failed: ";
        message += error ? error->message : "cannot start the executable";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    // exit never returns; the return only satisfies the signature.
    exit(0);
    return {};
}

// The checks run in order: the origin first, then for "plugin:" names the capability check and the
// plugin lookup, and otherwise the application's handler.
void ShellApp::dispatch(Window& window, Invocation call, std::shared_ptr<Responder> responder) {
    // Arguments may carry a master password or a text to copy (a password): zeroed however the
    // call ends here, the whole buffer. Handlers that need them later keep a copy.
    struct Wipe {
        std::string& text;
        // The destructor runs on every return path, so the arguments are zeroed however dispatch
        // leaves.
        ~Wipe() { selkwarden_wipe::wipe_texts(text); }
    } wipe{call.arguments};
    // The origin is judged by the view's current URI, not by the frame that sent the message. A
    // view with no URI counts as remote.
    const auto origin = is_local_address(webkit_web_view_get_uri(window.view))
                            ? ContentOrigin::Local
                            : ContentOrigin::Remote;
    // The bridge serves the application's own pages only.
    if (origin != ContentOrigin::Local) {
        responder->reject("Command " + call.name + " not allowed for remote content");
        return;
    }

    if (call.name.starts_with("plugin:")) {
        // A bytes payload gives the capability check an empty object. parse with exceptions off
        // turns unparsable JSON into a discarded value instead of throwing.
        nlohmann::json args = nlohmann::json::object();
        if (call.payload == Payload::Json)
            args = nlohmann::json::parse(call.arguments, nullptr, false);
        auto allowed = check_shell_command(m_context.capability, {window.config->label, origin},
                                           call.name, args);
        if (!allowed) {
            responder->reject(allowed.error());
            return;
        }
        // The first plugin whose group matches decides. A name that does not parse, or one no
        // plugin claims, is answered with the not-provided text.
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

    // With no handler set, every non-plugin call is answered as not found.
    if (!handler || handler(call, responder) == Handled::No)
        responder->reject(command_not_found_text(call.name));
}

std::expected<void, std::string> ShellApp::open_window(const WindowConfig& config) {
    auto window = std::make_unique<Window>();
    // The config points into m_context.windows, so that vector must not be reallocated while
    // windows exist.
    window->config = &config;
    window->bridge_token = bridge_token();
    if (window->bridge_token.empty())
        return std::unexpected(
            std::string("the command bridge cannot be registered: no randomness"));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler gets the raw Window pointer. It stays valid after the unique_ptr moves into
    // m_windows, since the object itself does not move.
    g_signal_connect(
        content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(ShellCallbacks::on_message), window.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kMessageHandler, nullptr)) {
        g_object_unref(content);
        return std::unexpected(std::string("the command bridge cannot be registered"));
    }
    // The script is one function expression (its formatter ends it with ";"), called with the
    // token; the token is hex, so nothing else reaches the source.
    std::string_view body = kBridgeInitScript;
    // Trailing semicolons and whitespace are cut: "function(t){…};\n" becomes "function(t){…}",
    // and then "(function(t){…})('3fa9…');".
    while (!body.empty() && (body.back() == ';' || g_ascii_isspace(body.back())))
        body.remove_suffix(1);
    const std::string script = "(" + std::string(body) + ")('" + window->bridge_token + "');";
    // The script goes into the top frame only and runs at document start, before the page's own
    // scripts; subframes get neither bridge nor token.
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = new_view_settings(compositing());
    // The view takes the shared web context, the settings and the content manager, after which the
    // local references to the last two are dropped.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
                                                "settings", settings, "user-content-manager",
                                                content, "is-controlled-by-automation",
                                                automation_accepted() ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_set_data(G_OBJECT(window->view), "selkwarden-shell", this);
    g_signal_connect(window->view, "close", G_CALLBACK(ShellCallbacks::on_view_close),
                     window.get());
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy),
                     nullptr);

    GtkWindow* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window->window = GTK_WIDGET(gtk);
    gtk_window_set_title(gtk, config.title.c_str());
    gtk_window_set_default_size(gtk, config.width, config.height);
    // Minimum-size hints are set only when one of the two minimums is positive.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(gtk, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(gtk, config.resizable);
    gtk_window_set_decorated(gtk, config.decorations);
    gtk_window_set_deletable(gtk, config.closable);
    gtk_window_set_keep_above(gtk, config.always_on_top);
    gtk_window_set_keep_below(gtk, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
    // skip_taskbar also keeps the window out of the pager.
    gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk, TRUE);
    gtk_window_set_focus_on_map(gtk, config.focus);
    if (config.visible_on_all_workspaces)
        gtk_window_stick(gtk);
    if (config.maximized)
        gtk_window_maximize(gtk);
    if (config.fullscreen)
        gtk_window_fullscreen(gtk);
    const Icon& icon = m_context.window_icon;
    // The icon is used only when its bytes match width × height × 4: 32 × 32 needs 4096. The
    // pixbuf borrows the context's bytes, since it is given no destroy function.
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(gtk, pixbuf);
        g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window->view));
    const std::string start = std::string(kScheme) + "://localhost/" + config.start_page;
    reload_after_web_process_loss(
        window->view, gtk, start,
        "Die Anzeige ist wiederholt abgestürzt. Bitte " + m_context.product_name + " neu starten.");
    // WebDriver's alert commands see only the view's own dialogs.
    use_own_script_dialogs(window->view, gtk, config.title, [this, view = window->view] {
        return m_automation_sessions > 0 && webkit_web_view_is_controlled_by_automation(view);
    });
    // The window stays out of the GtkApplication, which only keeps the instance single: GTK 3
    // would send a GtkApplication window's id as its Wayland app_id, and a Wayland desktop then
    // looks for a desktop entry of that name; without it GTK sends the program name, as X11 does
    // in WM_CLASS, and both find selkwarden.desktop. A second start still raises it (on_activate).
    g_signal_connect(gtk, "destroy", G_CALLBACK(ShellCallbacks::on_window_destroyed), this);
    // Counted here so that on_window_destroyed can bring the count back down when this window is
    // destroyed.
    ++m_open_windows;

    // Loading starts before showing. A hidden window shows only its view, so the page loads while
    // the toplevel stays unmapped.
    webkit_web_view_load_uri(window->view, start.c_str());
    if (config.visible) {
        gtk_widget_show_all(window->window);
        if (config.focus)
            gtk_window_present(gtk);
    } else {
        gtk_widget_show(GTK_WIDGET(window->view));
    }
    m_windows.push_back(std::move(window));
    return {};
}

std::expected<void, RunError> ShellApp::run(ApplicationContext context) {
    m_context = std::move(context);
    // Wraps a text as a CannotRun error.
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

    // The single instance is claimed only when instance_directory is set. HandedOver ends run with
    // success, since the running instance was asked to show itself; Refused reports
    // AlreadyRunning.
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
    // The scheme is registered before any window loads its start page.
    webkit_web_context_register_uri_scheme(m_web_context, kScheme, ShellCallbacks::on_asset_request,
                                           this, nullptr);
    if (automation_accepted()) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started",
                         G_CALLBACK(ShellCallbacks::on_automation_started), this);
    }

    // Plugins start before the windows open, so the first page's calls find them.
    for (auto& plugin : plugins)
        plugin->start(*this);
    for (const auto& config : m_context.windows) {
        // The first window that fails to open ends run, before gtk_main and without stopping the
        // plugins.
        if (auto opened = open_window(config); !opened)
            return cannot_run(opened.error());
    }
    gtk_main();
    for (auto& plugin : plugins)
        plugin->stop(*this);
    return {};
}

}  // namespace shell
