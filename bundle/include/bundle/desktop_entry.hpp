#pragma once

#include <shell/context.hpp>
#include <string>

namespace bundle {

// The text of the installed desktop entry "selkwarden.desktop": the launcher a desktop shows,
// matched to the running window by its class.
std::string desktop_entry(const shell::ApplicationContext& context);

}  // namespace bundle
