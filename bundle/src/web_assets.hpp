#pragma once

#include <shell/context.hpp>

namespace bundle {

// The page's built files, brotli-compressed; defined by the .cpp that embed_assets generates.
shell::AssetTable web_assets();

}  // namespace bundle
