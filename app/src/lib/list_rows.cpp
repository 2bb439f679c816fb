#include "list_rows.hpp"

#include <algorithm>
#include <numeric>

#include "selkwarden_core/unicode.hpp"

namespace selkwarden {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string subtitle_of(const Item& item) {
    if (item.login) {
        const auto& login = *item.login;
        const std::string& taken = login.username.empty() ? login.email : login.username;
        if (!taken.empty())
            return taken;
    }
    if (item.totp)
        return item.totp->account.empty() ? item.totp->issuer : item.totp->account;
    return {};
}

// Favourite first; otherwise the lower-cased titles, compared as unsigned bytes.
bool comes_before(bool a_favorite, std::string_view a_key, bool b_favorite,
                  std::string_view b_key) {
    if (a_favorite != b_favorite)
        return a_favorite;
    return a_key < b_key;
}

}  // namespace

ItemSummary summarize_item(const Item& item) {
    return ItemSummary{
        .id = item.id,
        .kind = lower_ascii(selkwarden_core::model::debug_name(item.kind)),
        .title = item.title,
        .subtitle = subtitle_of(item),
        .favorite = item.favorite,
        .has_totp = item.totp.has_value(),
    };
}

bool compare_summaries(const ItemSummary& a, const ItemSummary& b) {
    using selkwarden_core::unicode::to_lower_full;
    return comes_before(a.favorite, to_lower_full(a.title), b.favorite, to_lower_full(b.title));
}

void sort_summaries(std::vector<ItemSummary>& rows) {
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows)
        keys.push_back(selkwarden_core::unicode::to_lower_full(row.title));

    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return comes_before(rows[a].favorite, keys[a], rows[b].favorite, keys[b]);
    });

    std::vector<ItemSummary> sorted;
    sorted.reserve(rows.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

}  // namespace selkwarden
