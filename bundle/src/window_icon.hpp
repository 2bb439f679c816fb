#pragma once

#include <shell/context.hpp>

namespace bundle {

// The window's icon: 32 x 32 pixels, 8-bit RGBA, compiled in.
shell::Icon window_icon();

}  // namespace bundle
