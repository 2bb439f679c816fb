#pragma once

#include <chrono>

#include "shell/plugins.hpp"

namespace shell {

// How long a copy stays on the clipboard: 30 s; a test build takes SELKWARDEN_TEST_CLIPBOARD_MS
// (milliseconds) instead when it is set.
std::chrono::milliseconds clipboard_keep_time();

// The clipboard plugin with a copy kept for `keep`.
ClipboardPlugin make_clipboard_plugin(std::chrono::milliseconds keep);

}  // namespace shell
