// The clipboard plugin on an X display of its own (Xvfb), with xclip as the other programs: the
// shell's copy goes without leaving an unwiped copy of its text in freed memory, and what another
// program copied stays, also when GTK has not yet heard of it.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard_plugin.hpp"
#include "freed_block_check.hpp"
#include "selkwarden_wipe/wipe.hpp"
#include "shell/runtime.hpp"

extern char** environ;

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSecret = "Zw1schen-Ablage-8Kq3Vn6Tp0Xr";
constexpr std::string_view kOthers = "was ein anderes Programm kopiert hat";
// The test's own copies outlast every case here, so that none goes before the case has read it
// back, however slow the machine; only the short-lived plugin's copies run out meanwhile.
constexpr auto kKeep = 10min;
constexpr auto kShortKeep = 300ms;

class UnusedHost final : public PluginHost {
public:
    Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    const ApplicationContext& context() const override { return context_; }
    void send_to_channel(std::uint32_t, std::string) override {}
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override {}
    std::expected<void, std::string> restart() override { return {}; }
    std::string executable_path() const override { return {}; }

private:
    Runtime runtime_{1};
    ApplicationContext context_;
};

class Answer final : public Responder {
public:
    void resolve(std::string result) override { text = std::move(result); }
    void reject(std::string error) override { text = std::unexpected(std::move(error)); }
    std::optional<std::expected<std::string, std::string>> text;
};

// Runs the main loop until done() or the time is out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time + 1s);
}

// The CLIPBOARD selection as another program reads it; "" while nobody owns it. The loop runs
// meanwhile, so that this process can answer when it owns the selection.
std::string read_clipboard() {
    gchar* argv[] = {const_cast<gchar*>("xclip"), const_cast<gchar*>("-selection"),
                     const_cast<gchar*>("clipboard"), const_cast<gchar*>("-o"), nullptr};
    GPid pid = 0;
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid, nullptr, &out, nullptr, &error)) {
        ADD_FAILURE() << "xclip: " << error->message;
        g_clear_error(&error);
        return {};
    }
    bool ended = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer done) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(done) = true;
        },
        &ended);
    EXPECT_TRUE(pump_until([&] { return ended; })) << "xclip -o did not end";
    std::string text(4096, '\0');
    std::size_t size = 0;
    for (ssize_t n;
         size < text.size() && (n = read(out, text.data() + size, text.size() - size)) > 0;)
        size += static_cast<std::size_t>(n);
    close(out);
    text.resize(size);
    return text;
}

// Whether the clipboard holds expected, leaving no copy of what it holds in freed memory.
bool clipboard_holds(std::string_view expected) {
    std::string text = read_clipboard();
    const bool same = text == expected;
    selkwarden_wipe::wipe_texts(text);
    return same;
}

// Another program that copies text and serves it until it loses the selection or is ended.
class OtherProgram {
public:
    explicit OtherProgram(std::string_view text) {
        int input[2];
        if (pipe(input) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        const char* argv[] = {"xclip", "-selection", "clipboard", "-i", "-quiet", nullptr};
        if (posix_spawnp(&pid_, "xclip", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        EXPECT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(input[1]);
    }
    ~OtherProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Asks the display, which GTK's own state follows only as the loop runs. A window of another
// program that GTK has talked to shows as a foreign one.
bool clipboard_is_ours() {
    GdkWindow* owner =
        gdk_selection_owner_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    return owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

class ClipboardPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int display[2];
        ASSERT_EQ(pipe(display), 0);
        const std::string fd = std::to_string(display[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned =
            posix_spawnp(&xvfb_, "Xvfb", &quiet, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        close(display[1]);
        ASSERT_EQ(spawned, 0) << "Xvfb is missing: run scripts/install-deps.sh";
        std::string number;
        char c;
        while (read(display[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(display[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // As in the application, the plugin lives as long as the process: GTK holds its copy.
        clipboard_ = new ClipboardPlugin(make_clipboard_plugin(kKeep));
        short_lived_ = new ClipboardPlugin(make_clipboard_plugin(kShortKeep));
    }

    static void TearDownTestSuite() {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    // write_text with text as the page sends it.
    std::expected<std::string, std::string> write_text(std::string_view text,
                                                       ClipboardPlugin& writer = clipboard()) {
        Invocation call{"plugin:clipboard|write_text", std::string(text), Payload::Bytes};
        auto answer = std::make_shared<Answer>();
        EXPECT_EQ(writer.plugin->invoke(host, "write_text", call, answer), Handled::Yes);
        selkwarden_wipe::wipe_texts(call.arguments);
        EXPECT_TRUE(answer->text) << "no answer";
        return answer->text.value_or(std::unexpected("no answer"));
    }

    void SetUp() override { ASSERT_NE(clipboard_, nullptr) << "no display"; }

    static ClipboardPlugin& clipboard() { return *clipboard_; }
    static ClipboardPlugin& short_lived() { return *short_lived_; }

    static inline pid_t xvfb_ = -1;
    static inline ClipboardPlugin* clipboard_ = nullptr;
    static inline ClipboardPlugin* short_lived_ = nullptr;
    UnusedHost host;
};

TEST_F(ClipboardPluginTest, ItsCopyGoesWithoutAnUnwipedCopyInFreedMemory) {
    struct Going {
        const char* how;
        ClipboardPlugin& (*writer)();
        std::function<bool()> there;  // that the copy is on the clipboard before it goes
        std::function<void()> make_it_go;
        std::string_view left;  // on the clipboard afterwards
    };
    const auto read_back = [] { return clipboard_holds(kSecret); };
    const Going goings[] = {
        // Its time may be up before another program's read ends: only the display is asked, and
        // the loop, which runs the timer, runs only after.
        {"the time is up", short_lived, clipboard_is_ours,
         [] { EXPECT_TRUE(pump_until([] { return !clipboard_is_ours(); }, kShortKeep + 30s)); },
         ""},
        {"forget", clipboard, read_back, [] { clipboard().copied->forget(); }, ""},
        {"the application ends", clipboard, read_back, [this] { clipboard().plugin->stop(host); },
         ""},
        {"a newer copy", clipboard, read_back, [this] { ASSERT_TRUE(write_text("etwas anderes")); },
         "etwas anderes"},
    };
    for (const Going& going : goings) {
        SCOPED_TRACE(going.how);
        freed_block_check::watch({kSecret});
        freed_block_check::arm();
        EXPECT_TRUE(write_text(kSecret, going.writer()));
        EXPECT_TRUE(going.there());
        going.make_it_go();
        pump_for(50ms);
        freed_block_check::disarm();
        EXPECT_TRUE(clipboard_holds(going.left)) << "expected " << going.left;
        if (freed_block_check::available()) {
            EXPECT_EQ(freed_block_check::found(), std::vector<std::string_view>{});
        }
    }
    freed_block_check::watch({});
}

TEST_F(ClipboardPluginTest, WhatAnotherProgramCopiedStaysBeforeGtkHearsOfIt) {
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"forget", [] { clipboard().copied->forget(); }},
        {"the application ends", [this] { clipboard().plugin->stop(host); }},
    };
    for (const auto& [how, end] : endings) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(write_text(kSecret));
        ASSERT_EQ(read_clipboard(), kSecret);
        OtherProgram other(kOthers);
        ASSERT_TRUE(other.started()) << "xclip is missing: run scripts/install-deps.sh";
        // The display has a new owner; the loop does not run, so GTK has not been told.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (clipboard_is_ours() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(clipboard_is_ours());
        end();
        EXPECT_EQ(read_clipboard(), kOthers);
    }
}

TEST_F(ClipboardPluginTest, RefusesATextItCannotOffer) {
    ASSERT_TRUE(write_text(kSecret));
    auto answer = std::make_shared<Answer>();
    Invocation as_json{"plugin:clipboard|write_text", R"({"text":"x"})", Payload::Json};
    clipboard().plugin->invoke(host, "write_text", as_json, answer);
    ASSERT_TRUE(answer->text);
    EXPECT_FALSE(*answer->text);
    EXPECT_FALSE(write_text("\xff\xfe not UTF-8"));
    // A refused text leaves the copy before on the clipboard.
    EXPECT_EQ(read_clipboard(), kSecret);
}

TEST(ClipboardKeepTime, ThirtySecondsUnlessATestBuildIsToldOtherwise) {
    struct Case {
        const char* value;  // of SELKWARDEN_TEST_CLIPBOARD_MS; nullptr: unset
        std::chrono::milliseconds test_build;
    };
    const Case cases[] = {
        {nullptr, 30s}, {"2500", 2500ms}, {"0", 30s}, {"-5", 30s}, {"12x", 30s}, {"", 30s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("SELKWARDEN_TEST_CLIPBOARD_MS", c.value, 1);
        else
            unsetenv("SELKWARDEN_TEST_CLIPBOARD_MS");
#ifdef SELKWARDEN_CLIPBOARD_TEST_SETTINGS
        EXPECT_EQ(clipboard_keep_time(), c.test_build);
#else
        EXPECT_EQ(clipboard_keep_time(), 30s) << "a release build takes no setting";
#endif
    }
    unsetenv("SELKWARDEN_TEST_CLIPBOARD_MS");
}

}  // namespace
}  // namespace shell
