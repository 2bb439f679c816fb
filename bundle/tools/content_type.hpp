#pragma once

#include <string_view>

namespace bundle {

// The Content-Type an embedded file is served with, chosen by its extension (case-insensitive).
// Text types carry charset=utf-8: the page's build writes UTF-8 only.
std::string_view content_type_for(std::string_view path);

}  // namespace bundle
