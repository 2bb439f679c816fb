#include <algorithm>

#include "selkwarden_core/vault.hpp"
#include "uuid.hpp"

namespace selkwarden_core::vault {

const Item* Vault::get_item(std::string_view id) const {
    const auto found = std::find_if(data_.items.begin(), data_.items.end(),
                                    [&](const Item& item) { return item.id == id; });
    return found == data_.items.end() ? nullptr : &*found;
}

Result<std::string> Vault::add_item(Item item, std::int64_t now) {
    if (item.id.empty()) {
        auto id = new_uuid_v4();
        if (!id) {
            return std::unexpected(id.error());
        }
        item.id = std::move(*id);
    }
    item.created_at = now;
    item.updated_at = now;
    data_.items.push_back(std::move(item));
    return data_.items.back().id;
}

Result<void> Vault::update_item(Item item, std::int64_t now) {
    const auto found = std::find_if(data_.items.begin(), data_.items.end(),
                                    [&](const Item& stored) { return stored.id == item.id; });
    if (found == data_.items.end()) {
        return std::unexpected(VaultError::item_not_found());
    }
    item.created_at = found->created_at;
    item.updated_at = now;
    *found = std::move(item);
    return {};
}

Result<void> Vault::delete_item(std::string_view id) {
    const auto removed =
        std::erase_if(data_.items, [&](const Item& item) { return item.id == id; });
    if (removed == 0) {
        return std::unexpected(VaultError::item_not_found());
    }
    return {};
}

}  // namespace selkwarden_core::vault
