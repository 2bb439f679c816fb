#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/context.hpp"

// The application's pages are served from its asset table under "app://localhost/", with a
// content security policy that lets them load nothing from elsewhere.

namespace shell {

// From now on context answers the scheme's requests out of table, which must outlive it.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table);

// The address of path (an entry of the table without its leading "/").
std::string local_address(std::string_view path);

// Whether uri is one of the application's own pages.
bool is_local_address(const char* uri);

}  // namespace shell
