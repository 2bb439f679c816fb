// What the window does when its page's web process ends unasked. Needs a display: ctest runs it
// on a virtual one of its own (with_display.sh). GTK is started by display_test_main.cpp.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "web_process_loss.hpp"

namespace shell {
namespace {

constexpr const char* kMessage = "Die Anzeige ist wiederholt abgestürzt.";

// A window around a view, as the shell builds it, whose web process the tests report lost.
class WebProcessLoss : public testing::Test {
protected:
    void SetUp() override {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(m_view);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        reload_after_web_process_loss(m_view, GTK_WINDOW(m_window), "about:blank", kMessage,
                                      [this] { given_up.push_back(shown()); });
    }
    void TearDown() override {
        gtk_widget_destroy(m_window);
        g_object_unref(m_view);
    }

    void lose(WebKitWebProcessTerminationReason reason = WEBKIT_WEB_PROCESS_CRASHED) {
        g_signal_emit_by_name(m_view, "web-process-terminated", reason);
    }

    // What the window shows: "page" for the view, the text of a label in its place.
    std::string shown() const {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(m_window));
        if (child == GTK_WIDGET(m_view))
            return "page";
        if (child && GTK_IS_LABEL(child))
            return gtk_label_get_text(GTK_LABEL(child));
        return "something else";
    }

    // What the window showed each time the shell gave up.
    std::vector<std::string> given_up;

private:
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
};

TEST_F(WebProcessLoss, GivesUpOnTheFourthLossInAMinuteAndSaysSoOnlyAfterwards) {
    for (int loss = 1; loss <= 3; ++loss) {
        lose();
        EXPECT_EQ(shown(), "page") << "loss " << loss;
    }
    EXPECT_TRUE(given_up.empty());

    lose(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
    EXPECT_EQ(given_up, std::vector<std::string>{"page"}) << "told once, before the message";
    EXPECT_EQ(shown(), kMessage);

    lose();
    EXPECT_EQ(given_up.size(), 1u) << "given up once only";
    EXPECT_EQ(shown(), kMessage);
}

TEST_F(WebProcessLoss, AnEndTheShellAskedForIsNoLoss) {
    for (int end = 1; end <= 5; ++end)
        lose(WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    for (int loss = 1; loss <= 3; ++loss)
        lose();
    EXPECT_TRUE(given_up.empty());
    EXPECT_EQ(shown(), "page");
}

}  // namespace
}  // namespace shell
