/*
 * Command bodies for the vault's entries: listing, reading, saving and deleting entries, producing
 * TOTP codes and parsing otpauth URIs. Each body reaches the vault through unlocked_vault and
 * returns that call's error text when it fails. held_item pairs that vault access with a pointer
 * into the vault's entries, so the pointer is only used while the access is alive. Saving and
 * deleting call note_change before persist, so the state's change count moves even when the write
 * to disk fails.
 */
#include "entry_commands.hpp"

#include <utility>

#include "selkwarden_core/totp.hpp"
#include "selkwarden_try/try.hpp"

namespace selkwarden {
namespace {

constexpr std::string_view kNotFound = "Eintrag nicht gefunden.";

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

// An entry of the open vault, valid while the vault's lock is held here.
struct HeldItem {
    UnlockedVault vault;
    // Points into the vault held by the field above, so it is valid only as long as this HeldItem
    // lives.
    const Item* item;
};

CommandResult<HeldItem> held_item(AppState& state, std::string_view id) {
    UnlockedVault open_vault = SELKWARDEN_TRY(unlocked_vault(state));
    const Item* item = open_vault->get_item(id);
    if (!item)
        return fail(kNotFound);
    return HeldItem{std::move(open_vault), item};
}

}  // namespace

CommandResult<std::vector<ItemSummary>> list_items(AppState& state) {
    auto open_vault = unlocked_vault(state);
    if (!open_vault)
        return fail(open_vault.error());
    return list_rows((*open_vault)->data().items);
}

CommandResult<Item> get_item(AppState& state, std::string_view id) {
    const auto held = SELKWARDEN_TRY(held_item(state, id));
    return *held.item;
}

CommandResult<std::string> save_item(const AppServices& app, AppState& state, Item item) {
    auto open_vault = unlocked_vault(state);
    if (!open_vault)
        return fail(open_vault.error());
    Vault& vault = **open_vault;
    const auto now = static_cast<std::int64_t>(app.now_unix());

    std::string id;
    // An id that is present in the vault selects an update; an empty or unknown id adds the entry,
    // and the id that add_item returns is the one given back.
    if (!item.id.empty() && vault.get_item(item.id)) {
        id = item.id;
        if (auto updated = vault.update_item(std::move(item), now); !updated)
            return fail(updated.error().display_text());
    } else {
        auto added = vault.add_item(std::move(item), now);
        if (!added)
            return fail(added.error().display_text());
        id = std::move(*added);
    }
    // Counted before the write, so a change that is only in memory still counts as a change.
    state.note_change();
    // A failed write keeps the change in memory; the next successful one stores it.
    SELKWARDEN_TRY(persist(app, vault));
    return id;
}

CommandResult<void> delete_item(const AppServices& app, AppState& state, std::string_view id) {
    auto open_vault = unlocked_vault(state);
    if (!open_vault)
        return fail(open_vault.error());
    Vault& vault = **open_vault;
    if (auto deleted = vault.delete_item(id); !deleted)
        return fail(deleted.error().display_text());
    state.note_change();
    return persist(app, vault);
}

CommandResult<TotpView> totp_code(const AppServices& app, AppState& state, std::string_view id) {
    const auto held = SELKWARDEN_TRY(held_item(state, id));
    const Item* item = held.item;
    if (!item->totp)
        return fail("Eintrag hat kein TOTP.");

    // One instant for both the code and the seconds left.
    const std::uint64_t now = app.now_unix();
    auto code = selkwarden_core::totp::code_for(*item->totp, now);
    if (!code)
        return fail(code.error().display_text());
    // The stored period, zero included, is what gets reported; only the countdown below
    // substitutes another step.
    const std::uint64_t period = item->totp->period;
    // A zero period would divide by zero, so the step becomes 1 and one second always remains.
    // With period 30 and now 1000, 1000 % 30 = 10, which leaves 20 seconds.
    const std::uint64_t step = period == 0 ? 1 : period;
    return TotpView{
        .code = std::move(*code), .seconds_remaining = step - now % step, .period = period};
}

CommandResult<TotpData> parse_otpauth(std::string_view uri) {
    auto data = selkwarden_core::totp::parse_otpauth_uri(uri);
    if (!data)
        return fail(data.error().display_text());
    return std::move(*data);
}

}  // namespace selkwarden
