/*
 * Declares the records of vault content: VaultData holds Items and folder names, and each Item may
 * carry login, TOTP and note parts. Declares wipe functions for their texts. Specialises the
 * selkwarden_record schemas that map these records to and from JSON. Each Schema lists its members
 * in order as a JSON key, a member pointer and a Presence. EnumSchema pairs enumerators with their
 * JSON strings. Defaulted equality lets round-trip checks compare whole records.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_record/record.hpp"
#include "selkwarden_wipe/wipe.hpp"

// Records of a vault's content. Plain values: copying copies everything they own.
// Default member values are the "when absent" values of their JSON form.

namespace selkwarden_core::totp {

// TotpAlgorithm is defined here rather than in totp.hpp, which includes this header; model reaches
// it through the using-declaration below.
enum class TotpAlgorithm : std::uint8_t { Sha1, Sha256, Sha512 };

}  // namespace selkwarden_core::totp

namespace selkwarden_core::model {

using totp::TotpAlgorithm;

// The JSON names are lower-case, as given in the EnumSchema below.
enum class ItemKind : std::uint8_t { Login, Totp, Note, Card };

// "Login", "Totp", "Note", "Card": differs from the JSON names.
std::string_view debug_name(ItemKind kind);

struct CustomField {
    std::string name;
    std::string value;
    bool hidden = false;
    friend bool operator==(const CustomField&, const CustomField&) = default;
};

struct LoginData {
    std::string username;
    std::string email;
    std::string password;
    std::string url;
    std::string notes;
    std::vector<CustomField> custom_fields;
    friend bool operator==(const LoginData&, const LoginData&) = default;
};

// Digits and period are kept exactly as read. Only generate_code treats period 0 as 1 and clamps
// digits to 6..8.
struct TotpData {
    std::string secret;
    std::string issuer;
    std::string account;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
    friend bool operator==(const TotpData&, const TotpData&) = default;
};

// Nothing in the record ties kind to which optional parts are set. An Item of kind Totp with no
// totp part is representable.
struct Item {
    std::string id;
    ItemKind kind = ItemKind::Login;
    std::string title;
    bool favorite = false;
    // std::optional separates a missing key from an empty string; these members pair with
    // Presence::Optional in the schema.
    std::optional<std::string> folder;
    std::optional<LoginData> login;
    std::optional<TotpData> totp;
    std::optional<std::string> note;
    // Vault::merge_from keeps the entry with the strictly greater updated_at, so equal times keep
    // the entry already present.
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

// Nothing here requires an item's folder to appear in folders.
struct VaultData {
    std::vector<Item> items;
    std::vector<std::string> folders;
    friend bool operator==(const VaultData&, const VaultData&) = default;
};

// Zero every text of the record over its capacity and empty it (selkwarden_wipe/wipe.hpp).
void wipe_texts(CustomField& field);
void wipe_texts(LoginData& login);
void wipe_texts(TotpData& totp);
void wipe_texts(Item& item);
void wipe_texts(VaultData& data);

}  // namespace selkwarden_core::model

// JSON form of the records above.
namespace selkwarden_record {

// These names match the enumerator spelling, unlike ItemKind's lower-case JSON names.
template <>
struct EnumSchema<selkwarden_core::totp::TotpAlgorithm> {
    static constexpr std::array variants = {
        Variant{selkwarden_core::totp::TotpAlgorithm::Sha1, "Sha1"},
        Variant{selkwarden_core::totp::TotpAlgorithm::Sha256, "Sha256"},
        Variant{selkwarden_core::totp::TotpAlgorithm::Sha512, "Sha512"},
    };
};

template <>
struct EnumSchema<selkwarden_core::model::ItemKind> {
    static constexpr std::array variants = {
        Variant{selkwarden_core::model::ItemKind::Login, "login"},
        Variant{selkwarden_core::model::ItemKind::Totp, "totp"},
        Variant{selkwarden_core::model::ItemKind::Note, "note"},
        Variant{selkwarden_core::model::ItemKind::Card, "card"},
    };
};

// Presence tells the reader how to treat a missing key. Defaulted keeps the member's default
// value, and Optional goes with std::optional members.
template <>
struct Schema<selkwarden_core::model::CustomField> {
    using T = selkwarden_core::model::CustomField;
    static constexpr std::string_view name = "CustomField";
    // Name and value must be present; hidden may be left out and then reads as false.
    static constexpr auto fields = std::tuple{
        field("name", &T::name, Presence::Required),
        field("value", &T::value, Presence::Required),
        field("hidden", &T::hidden, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden_core::model::LoginData> {
    using T = selkwarden_core::model::LoginData;
    static constexpr std::string_view name = "LoginData";
    // Every field is Defaulted, so an empty JSON object reads as an all-empty LoginData.
    static constexpr auto fields = std::tuple{
        field("username", &T::username, Presence::Defaulted),
        field("email", &T::email, Presence::Defaulted),
        field("password", &T::password, Presence::Defaulted),
        field("url", &T::url, Presence::Defaulted),
        field("notes", &T::notes, Presence::Defaulted),
        field("custom_fields", &T::custom_fields, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden_core::model::TotpData> {
    using T = selkwarden_core::model::TotpData;
    static constexpr std::string_view name = "TotpData";
    // Only secret is Required; the rest fall back to SHA1, 6 digits and 30 seconds.
    static constexpr auto fields = std::tuple{
        field("secret", &T::secret, Presence::Required),
        field("issuer", &T::issuer, Presence::Defaulted),
        field("account", &T::account, Presence::Defaulted),
        field("algorithm", &T::algorithm, Presence::Defaulted),
        field("digits", &T::digits, Presence::Defaulted),
        field("period", &T::period, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden_core::model::Item> {
    using T = selkwarden_core::model::Item;
    static constexpr std::string_view name = "Item";
    // Here id, kind and title are Required. The four Optional keys match the std::optional
    // members.
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Presence::Required),
        field("kind", &T::kind, Presence::Required),
        field("title", &T::title, Presence::Required),
        field("favorite", &T::favorite, Presence::Defaulted),
        field("folder", &T::folder, Presence::Optional),
        field("login", &T::login, Presence::Optional),
        field("totp", &T::totp, Presence::Optional),
        field("note", &T::note, Presence::Optional),
        field("created_at", &T::created_at, Presence::Defaulted),
        field("updated_at", &T::updated_at, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden_core::model::VaultData> {
    using T = selkwarden_core::model::VaultData;
    static constexpr std::string_view name = "VaultData";
    // Both fields are Defaulted, so an empty object reads as a vault with no items and no folders.
    static constexpr auto fields = std::tuple{
        field("items", &T::items, Presence::Defaulted),
        field("folders", &T::folders, Presence::Defaulted),
    };
};

}  // namespace selkwarden_record
