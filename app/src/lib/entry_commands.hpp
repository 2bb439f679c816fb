#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app_services.hpp"
#include "app_state.hpp"
#include "list_rows.hpp"
#include "vault_commands.hpp"

namespace selkwarden {

using selkwarden_core::model::TotpData;

CommandResult<std::vector<ItemSummary>> list_items(AppState& state);
CommandResult<Item> get_item(AppState& state, std::string_view id);
// Updates the first entry with the item's id, or adds it; gives the entry's id.
CommandResult<std::string> save_item(const AppServices& app, AppState& state, Item item);
CommandResult<void> delete_item(const AppServices& app, AppState& state, std::string_view id);
// The code at the handle's clock.
CommandResult<TotpView> totp_code(const AppServices& app, AppState& state, std::string_view id);
CommandResult<TotpData> parse_otpauth(std::string_view uri);

}  // namespace selkwarden
