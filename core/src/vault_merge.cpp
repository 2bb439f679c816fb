#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "selkwarden_core/vault.hpp"

namespace selkwarden_core::vault {

void Vault::merge_from(const VaultData& other) {
    auto& items = data_.items;
    // No reallocation during the call, so the views into this vault's ids stay valid.
    selkwarden_wipe::reserve_wiped(items, items.size() + other.items.size());

    // Id -> position; for an id held twice the later entry wins, as the last insert.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(items.size() + other.items.size());
    for (std::size_t position = 0; position < items.size(); ++position) {
        index.insert_or_assign(std::string_view(items[position].id), position);
    }

    for (const Item& incoming : other.items) {
        const auto found = index.find(incoming.id);
        if (found == index.end()) {
            items.push_back(incoming);
            index.emplace(std::string_view(incoming.id), items.size() - 1);
            continue;
        }
        const std::size_t position = found->second;
        if (incoming.updated_at > items[position].updated_at) {
            // The key viewed the replaced id; re-point it at the equal id of the other side.
            auto node = index.extract(found);
            // Assigning would free the replaced texts unwiped where they do not fit.
            model::wipe_texts(items[position]);
            items[position] = incoming;
            node.key() = std::string_view(incoming.id);
            index.insert(std::move(node));
        }
    }

    for (const std::string& folder : other.folders) {
        if (std::find(data_.folders.begin(), data_.folders.end(), folder) == data_.folders.end()) {
            selkwarden_wipe::reserve_wiped(data_.folders, data_.folders.size() + 1);
            data_.folders.push_back(folder);
        }
    }
}

}  // namespace selkwarden_core::vault
