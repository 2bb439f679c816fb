#include "list_rows.hpp"

#include <algorithm>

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

std::vector<ItemSummary> list_rows(const std::vector<Item>& items) {
    // Rows and keys in vault order, walking the entries once from front to back.
    std::vector<ItemSummary> rows;
    rows.reserve(items.size());
    for (const auto& item : items)
        rows.push_back(summarize_item(item));

    // The lower-cased titles side by side in one buffer; the sort moves only small keys, and
    // their first 16 bytes as two big-endian numbers settle most comparisons without memcmp.
    struct Key {
        std::uint64_t head;
        std::uint64_t next;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t index;
        bool favorite;
    };
    auto big_endian = [](std::string_view bytes, std::size_t from) {
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            auto at = from + k;
            value = value << 8 | (at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0);
        }
        return value;
    };
    std::string lowered;
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto offset = lowered.size();
        std::string title = selkwarden_core::unicode::to_lower_full(rows[i].title);
        lowered += title;
        keys.push_back({big_endian(title, 0), big_endian(title, 8),
                        static_cast<std::uint32_t>(offset),
                        static_cast<std::uint32_t>(title.size()), static_cast<std::uint32_t>(i),
                        rows[i].favorite});
    }
    auto title_of = [&](const Key& key) {
        return std::string_view(lowered).substr(key.offset, key.length);
    };
    // Zero padding keeps the byte order: a title that ends early is a prefix of the other.
    // The vault position breaks ties, which makes this sort stable.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.favorite != b.favorite)
            return a.favorite;
        if (a.head != b.head)
            return a.head < b.head;
        if (a.next != b.next)
            return a.next < b.next;
        if (int order = title_of(a).compare(title_of(b)); order != 0)
            return order < 0;
        return a.index < b.index;
    });

    std::vector<ItemSummary> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(rows[key.index]));
    return sorted;
}

std::string write_rows(const std::vector<ItemSummary>& rows) {
    std::string out;
    out.reserve(2 + rows.size() * 128);
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        // Straight into the one buffer: selkwarden_record::write would allocate a string per row.
        selkwarden_record::detail::Codec<ItemSummary>::write(out, rows[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace selkwarden
