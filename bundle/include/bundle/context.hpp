#pragma once

#include <shell/context.hpp>

namespace bundle {

// Everything the shell starts the application with: identity, the window "main", the capability,
// update settings, package information, icons and the embedded page. Fixed at build time.
shell::ApplicationContext generate_context();

}  // namespace bundle
