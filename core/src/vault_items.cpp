/*
 * Looks up, adds, replaces and deletes items in the vault's item list, matching items by id. An id
 * comes from the caller or from a new UUID, and the timestamps come from the now argument.
 * Replaced and deleted items have their texts wiped first, and the list grows through
 * reserve_wiped.
 */
#include <algorithm>

#include "selkwarden_core/vault.hpp"
#include "selkwarden_try/try.hpp"
#include "uuid.hpp"

namespace selkwarden_core::vault {

const Item* Vault::get_item(std::string_view id) const {
    const auto found = std::find_if(data_.items.begin(), data_.items.end(),
                                    [&](const Item& item) { return item.id == id; });
    // Returns the first item with that id. The pointer may not stay valid after add_item or
    // delete_item.
    return found == data_.items.end() ? nullptr : &*found;
}

Result<std::string> Vault::add_item(Item item, std::int64_t now) {
    if (item.id.empty()) {
        // An empty id gets a new UUID. A caller-given id is kept even if it is already in use, and
        // get_item then finds only the first item with it.
        item.id = SELKWARDEN_TRY(new_uuid_v4());
    }
    item.created_at = now;
    item.updated_at = now;
    selkwarden_wipe::reserve_wiped(data_.items, data_.items.size() + 1);
    data_.items.push_back(std::move(item));
    return data_.items.back().id;
}

Result<void> Vault::update_item(Item item, std::int64_t now) {
    const auto found = std::find_if(data_.items.begin(), data_.items.end(),
                                    [&](const Item& stored) { return stored.id == item.id; });
    if (found == data_.items.end()) {
        return std::unexpected(VaultError::item_not_found());
    }
    // created_at is kept from the stored item, whatever the caller set on the new one.
    item.created_at = found->created_at;
    item.updated_at = now;
    model::wipe_texts(*found);
    *found = std::move(item);
    return {};
}

Result<void> Vault::delete_item(std::string_view id) {
    auto& items = data_.items;
    // Removed entries are wiped first: moving the others over them would free their texts.
    std::vector<bool> removed(items.size());
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Every item with that id is removed, not only the first.
        removed[i] = items[i].id == id;
        any = any || removed[i];
    }
    if (!any) {
        return std::unexpected(VaultError::item_not_found());
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (removed[i]) {
            model::wipe_texts(items[i]);
            continue;
        }
        if (kept != i) {
            // Kept items move down over the gaps in order, so the surviving items keep their
            // relative order.
            items[kept] = std::move(items[i]);
        }
        ++kept;
    }
    items.resize(kept);
    return {};
}

}  // namespace selkwarden_core::vault
