#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Records of a vault's content. Plain values: copying copies everything they own.
// Default member values are the "when absent" values of their JSON form.

namespace selkwarden_core::totp {

enum class TotpAlgorithm : std::uint8_t { Sha1, Sha256, Sha512 };

}  // namespace selkwarden_core::totp

namespace selkwarden_core::model {

using totp::TotpAlgorithm;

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

struct TotpData {
    std::string secret;
    std::string issuer;
    std::string account;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
    friend bool operator==(const TotpData&, const TotpData&) = default;
};

struct Item {
    std::string id;
    ItemKind kind = ItemKind::Login;
    std::string title;
    bool favorite = false;
    std::optional<std::string> folder;
    std::optional<LoginData> login;
    std::optional<TotpData> totp;
    std::optional<std::string> note;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    friend bool operator==(const Item&, const Item&) = default;
};

struct VaultData {
    std::vector<Item> items;
    std::vector<std::string> folders;
    friend bool operator==(const VaultData&, const VaultData&) = default;
};

}  // namespace selkwarden_core::model
