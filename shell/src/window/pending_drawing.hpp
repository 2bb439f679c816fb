#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/command.hpp"

namespace shell {

// Paints what the window has been handed to draw and sends it to the display now. A command may
// hold the main loop for a while (a key derivation); what the page drew before its call is then
// on the screen meanwhile, not only when the command ends.
void show_pending_drawing(GtkWidget* window);

// Runs one call of the page in window: first shows the pending drawing when loop_use says the
// command holds the main loop, then run. Any other call runs at once: the page calls some commands
// every second, and each paint here would draw a whole frame out of turn.
void hand_on(GtkWidget* window, const Invocation& call, const MainLoopUse& loop_use,
             const std::function<void()>& run);

}  // namespace shell
