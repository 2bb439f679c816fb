#include "clipboard_plugin.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "selkwarden_wipe/wipe.hpp"

namespace shell {
namespace {

constexpr std::chrono::milliseconds kKeep{30'000};
// KDE's clipboard (and managers that follow it) keep no history of a copy offered with this.
constexpr const char* kSecretHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kSecretHint = "secret";
enum Target : guint { kText = 1, kSecretHintInfo = 2 };

class Clipboard;

// One copy as GTK offers it; its bytes are zeroed when it goes.
struct Copy {
    Copy(Clipboard& owner, std::string_view text) : owner(owner), text(text) {}
    ~Copy() { selkwarden_wipe::wipe_texts(text); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    Clipboard& owner;
    std::string text;
};

// Everything but forget() runs on the main thread.
class Clipboard final : public CopiedText, public std::enable_shared_from_this<Clipboard> {
public:
    explicit Clipboard(std::chrono::milliseconds keep) : m_keep(keep) {}

    bool write(std::string_view text) {
        auto copy = std::make_unique<Copy>(*this, text);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kText);
        gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHintTarget), 0,
                            kSecretHintInfo);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        // Each copy is GTK's data of its own: GTK lets go of the one before (let_go) when it
        // takes this one, as it does when another program copies. (Copies set with one owner
        // object would replace each other without a word.)
        const bool written =
            gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets,
                                        static_cast<guint>(count), offer, let_go, copy.get());
        gtk_target_table_free(targets, count);
        if (!written)
            return false;
        m_copy = std::move(copy);
        stop_timer();
        m_timer = g_timeout_add(static_cast<guint>(m_keep.count()), on_time_up, this);
        return true;
    }

    // At once where the main loop may run it (its own thread), else on the main loop soon.
    void forget() override {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer self) {
                (*static_cast<std::shared_ptr<Clipboard>*>(self))->forget_here();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Clipboard>(shared_from_this()),
            [](gpointer self) { delete static_cast<std::shared_ptr<Clipboard>*>(self); });
    }

    // Also after the event loop has ended, on the main thread.
    void forget_here() {
        stop_timer();
        if (!m_copy)
            return;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // GTK hears of another program's copy only when the loop next reads the display's events;
        // the display knows at once. Clearing now would take that program's copy off. (A window
        // of another program that GTK has talked to shows as a foreign one.)
        GdkWindow* owner = gdk_selection_owner_get_for_display(gtk_clipboard_get_display(clipboard),
                                                               GDK_SELECTION_CLIPBOARD);
        if (!owner || gdk_window_get_window_type(owner) == GDK_WINDOW_FOREIGN)
            return;
        gtk_clipboard_clear(clipboard);  // let_go drops the copy
    }

private:
    static void offer(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) {
        const auto& copy = *static_cast<Copy*>(user_data);
        if (info == kSecretHintInfo) {
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(kSecretHint.data()),
                                   static_cast<gint>(kSecretHint.size()));
            return;
        }
        gtk_selection_data_set_text(data, copy.text.data(), static_cast<gint>(copy.text.size()));
    }

    // Another program copied, a newer copy replaced this one, or the clipboard was cleared.
    static void let_go(GtkClipboard*, gpointer user_data) {
        auto* copy = static_cast<Copy*>(user_data);
        Clipboard& self = copy->owner;
        // A copy GTK refused to take is not ours to drop: write still holds it.
        if (self.m_copy.get() != copy)
            return;
        self.stop_timer();
        self.m_copy.reset();
    }

    static gboolean on_time_up(gpointer data) {
        auto* self = static_cast<Clipboard*>(data);
        self->m_timer = 0;
        self->forget_here();
        return G_SOURCE_REMOVE;
    }

    void stop_timer() {
        if (m_timer != 0)
            g_source_remove(std::exchange(m_timer, 0));
    }

    const std::chrono::milliseconds m_keep;
    std::unique_ptr<Copy> m_copy;  // what the clipboard holds of ours
    guint m_timer = 0;
};

class ClipboardPluginImpl final : public Plugin {
public:
    explicit ClipboardPluginImpl(std::shared_ptr<Clipboard> clipboard)
        : m_clipboard(std::move(clipboard)) {}

    std::string_view group() const override { return "clipboard"; }

    void stop(PluginHost&) override { m_clipboard->forget_here(); }

    Handled invoke(PluginHost&, std::string_view command, const Invocation& call,
                   std::shared_ptr<Responder> responder) override {
        if (command != "write_text")
            return Handled::No;
        if (call.payload != Payload::Bytes)
            responder->reject("command write_text expects the text as a bytes payload");
        else if (!g_utf8_validate_len(call.arguments.data(), call.arguments.size(), nullptr))
            responder->reject("command write_text expects UTF-8 text");
        else if (!m_clipboard->write(call.arguments))
            responder->reject("the clipboard cannot be written");
        else
            responder->resolve("null");
        return Handled::Yes;
    }

private:
    std::shared_ptr<Clipboard> m_clipboard;
};

}  // namespace

std::chrono::milliseconds clipboard_keep_time() {
#ifdef SELKWARDEN_CLIPBOARD_TEST_SETTINGS
    // Test builds shorten it, so that their tests need not wait 30 s.
    if (const char* text = g_getenv("SELKWARDEN_TEST_CLIPBOARD_MS")) {
        const std::string_view digits(text);
        unsigned ms = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (error == std::errc() && end == digits.data() + digits.size() && ms > 0)
            return std::chrono::milliseconds(ms);
    }
#endif
    return kKeep;
}

ClipboardPlugin make_clipboard_plugin(std::chrono::milliseconds keep) {
    auto clipboard = std::make_shared<Clipboard>(keep);
    return {std::make_unique<ClipboardPluginImpl>(clipboard), clipboard};
}

ClipboardPlugin make_clipboard_plugin() {
    return make_clipboard_plugin(clipboard_keep_time());
}

}  // namespace shell
