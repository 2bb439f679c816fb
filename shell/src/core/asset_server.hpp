#pragma once

#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Looks path up in the table and answers it decompressed; 404 for a path the table lacks,
// 500 for an entry whose stored bytes do not decompress to its recorded size.
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace shell
