#pragma once

#include <memory>

#include "shell/application.hpp"
#include "shell/clipboard.hpp"

// The shell's own plugins, each with its default settings.

namespace shell {

// "opener": open_url, through GIO's default handler for the URL's scheme.
std::unique_ptr<Plugin> make_opener_plugin();
// "process": exit, restart.
std::unique_ptr<Plugin> make_process_plugin();
// "updater": check, download, install, download_and_install, configured from the context.
std::unique_ptr<Plugin> make_updater_plugin();

// "clipboard": write_text, the page's copies, written by the shell so that it can take them off
// again: 30 s later, when `copied` is told to forget, and when the application ends. The text
// comes as a bytes payload, its UTF-8, so no JSON reader keeps a copy; it is marked for
// clipboard managers as a secret and held in memory that is zeroed when it goes.
struct ClipboardPlugin {
    std::unique_ptr<Plugin> plugin;
    std::shared_ptr<CopiedText> copied;
};
ClipboardPlugin make_clipboard_plugin();

}  // namespace shell
