#pragma once

#include <memory>

#include "shell/application.hpp"

// The shell's own plugins, each with its default settings.

namespace shell {

// "opener": open_url, through GIO's default handler for the URL's scheme.
std::unique_ptr<Plugin> make_opener_plugin();
// "process": exit, restart.
std::unique_ptr<Plugin> make_process_plugin();
// "updater": check, download, install, download_and_install, configured from the context.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace shell
