#pragma once

#include <gtk/gtk.h>

namespace shell {

// Paints what the window has been handed to draw and sends it to the display now. A command may
// hold the main loop for a while (a key derivation); what the page drew before its call is then
// on the screen meanwhile, not only when the command ends.
void show_pending_drawing(GtkWidget* window);

}  // namespace shell
