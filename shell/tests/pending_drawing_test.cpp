// What the window has on the screen when a call of the page reaches its command. Needs a display:
// ctest runs it on a virtual one of its own (with_display.sh).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "pending_drawing.hpp"

namespace shell {
namespace {

// A shown window whose one widget counts how often it has been drawn.
class DrawnWindow : public testing::Test {
protected:
    void SetUp() override {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 200, 100);
        m_area = gtk_drawing_area_new();
        g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                             ++*static_cast<int*>(count);
                             return FALSE;
                         }),
                         &m_draws);
        gtk_container_add(GTK_CONTAINER(m_window), m_area);
        gtk_widget_show_all(m_window);
        settle();
        ASSERT_GT(m_draws, 0) << "the window was never drawn";
    }
    void TearDown() override { gtk_widget_destroy(m_window); }

    // Runs the main loop until the window has drawn all it was asked to, or a bound is reached.
    void settle() {
        const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        int quiet = 0;
        while (g_get_monotonic_time() < until && quiet < 20) {
            const int before = m_draws;
            while (g_main_context_pending(nullptr))
                g_main_context_iteration(nullptr, FALSE);
            g_usleep(10'000);
            quiet = m_draws == before && !g_main_context_pending(nullptr) ? quiet + 1 : 0;
        }
    }

    // The draws the page asked for (a changed area) that were on the screen by the time the
    // command `name` ran.
    int drawn_when_run(std::string_view name, const MainLoopUse& loop_use) {
        settle();
        gtk_widget_queue_draw(m_area);
        const int before = m_draws;
        int when_run = -1;  // stays so when the command is not run
        hand_on(m_window, Invocation{std::string(name), "{}", Payload::Json}, loop_use,
                [&] { when_run = m_draws - before; });
        return when_run;
    }

    GtkWidget* m_window = nullptr;
    GtkWidget* m_area = nullptr;
    int m_draws = 0;
};

MainLoopUse holding(std::string_view held) {
    return [held](std::string_view name) { return name == held ? MainLoop::Held : MainLoop::Free; };
}

TEST_F(DrawnWindow, PaintsWhatIsPendingBeforeACommandThatHoldsTheLoopOnly) {
    struct Case {
        std::string_view name;
        MainLoopUse loop_use;
        int drawn;
    };
    const Case cases[] = {
        {"unlock_vault", holding("unlock_vault"), 1},
        {"totp_code", holding("unlock_vault"), 0},
        {"plugin:clipboard|write_text", holding("unlock_vault"), 0},
        {"unlock_vault", MainLoopUse{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawn_when_run(c.name, c.loop_use), c.drawn) << c.name;
}

}  // namespace
}  // namespace shell
