#pragma once

#include <shell/context.hpp>

namespace bundle {

// The update facility's one endpoint and public key, from the build settings.
shell::UpdaterConfig update_settings();

}  // namespace bundle
