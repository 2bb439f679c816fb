#pragma once

#include <shell/context.hpp>

namespace bundle {

// The application's one window, "main", showing the embedded start page.
shell::WindowConfig main_window();

}  // namespace bundle
