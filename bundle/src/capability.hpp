#pragma once

#include <shell/context.hpp>

namespace bundle {

// The one permission set: the default grants of the shell's core groups, the URL opener, the
// process facility and the updater, and the clipboard's write, for the window "main" and local
// content only.
shell::Capability main_window_capability();

}  // namespace bundle
