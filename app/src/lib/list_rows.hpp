#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "selkwarden_core/model.hpp"
#include "selkwarden_record/record.hpp"

namespace selkwarden {

using selkwarden_core::model::Item;

// One row of the entry list.
struct ItemSummary {
    std::string id;
    std::string kind;  // "login", "totp", "note", "card"
    std::string title;
    std::string subtitle;
    bool favorite = false;
    bool has_totp = false;
    friend bool operator==(const ItemSummary&, const ItemSummary&) = default;
};

// The current code of an entry.
struct TotpView {
    std::string code;
    std::uint64_t seconds_remaining = 0;
    std::uint64_t period = 0;
    friend bool operator==(const TotpView&, const TotpView&) = default;
};

ItemSummary summarize_item(const Item& item);

// The list's order: favourites first, then the fully lower-cased titles as UTF-8 bytes.
bool compare_summaries(const ItemSummary& a, const ItemSummary& b);

// The rows of the entries in list order: a stable sort by compare_summaries, lower-casing each
// title once instead of in every comparison.
std::vector<ItemSummary> list_rows(const std::vector<Item>& items);

// The rows as one compact JSON array.
std::string write_rows(const std::vector<ItemSummary>& rows);

}  // namespace selkwarden

template <>
struct selkwarden_record::Schema<selkwarden::ItemSummary> {
    using T = selkwarden::ItemSummary;
    static constexpr std::string_view name = "ItemSummary";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Presence::Required),
        field("kind", &T::kind, Presence::Required),
        field("title", &T::title, Presence::Required),
        field("subtitle", &T::subtitle, Presence::Required),
        field("favorite", &T::favorite, Presence::Required),
        field("has_totp", &T::has_totp, Presence::Required),
    };
};

template <>
struct selkwarden_record::Schema<selkwarden::TotpView> {
    using T = selkwarden::TotpView;
    static constexpr std::string_view name = "TotpView";
    static constexpr auto fields = std::tuple{
        field("code", &T::code, Presence::Required),
        field("seconds_remaining", &T::seconds_remaining, Presence::Required),
        field("period", &T::period, Presence::Required),
    };
};
