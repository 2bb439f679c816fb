#include "pending_drawing.hpp"

namespace shell {

void show_pending_drawing(GtkWidget* window) {
    GdkWindow* native = window ? gtk_widget_get_window(window) : nullptr;
    if (!native)
        return;
    // Still GTK 3's one way to paint outside the frame clock's turn.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(native, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Drawn requests wait in the connection's buffer until it is flushed.
    gdk_display_flush(gdk_window_get_display(native));
}

void hand_on(GtkWidget* window, const Invocation& call, const MainLoopUse& loop_use,
             const std::function<void()>& run) {
    if (loop_use && loop_use(call.name) == MainLoop::Held)
        show_pending_drawing(window);
    run();
}

}  // namespace shell
