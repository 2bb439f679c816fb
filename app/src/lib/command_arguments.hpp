#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "selkwarden_core/model.hpp"
#include "selkwarden_record/arguments.hpp"
#include "shell/command.hpp"

// The page's arguments of each command as records: their keys as the page sends them, in the
// order in which the command takes them.

namespace selkwarden {

struct NoArguments {};

struct MasterPasswordArguments {  // create_vault, unlock_vault
    std::string master_password;
};

struct NewPasswordArguments {  // change_master_password
    std::string new_password;
};

struct IdArguments {  // get_item, delete_item, totp_code
    std::string id;
};

struct ItemArguments {  // save_item
    selkwarden_core::model::Item item;
};

struct UriArguments {  // parse_otpauth
    std::string uri;
};

struct PasswordRulesArguments {  // generate_password
    std::uint64_t length = 0;
    bool uppercase = false;
    bool digits = false;
    bool symbols = false;
};

// Their texts are zeroed when the call ends: a master password, an entry, a TOTP secret.
void wipe_texts(MasterPasswordArguments& arguments);
void wipe_texts(NewPasswordArguments& arguments);
void wipe_texts(IdArguments& arguments);
void wipe_texts(ItemArguments& arguments);
void wipe_texts(UriArguments& arguments);

std::string bytes_payload_text(const shell::Invocation& call, std::string_view key);
// The shell's argument-error text for what the reader found.
std::string argument_error_text(const shell::Invocation& call,
                                const selkwarden_record::ArgumentFault& fault);

// The shell's argument-error text when the call cannot give the command its arguments: a raw
// bytes payload for a command that takes any.
template <class T>
std::optional<std::string> refused_payload(const shell::Invocation& call) {
    constexpr auto& keys = selkwarden_record::argument_keys<T>;
    if constexpr (keys.size() == 0)
        return std::nullopt;
    else if (call.payload == shell::Payload::Bytes)
        return bytes_payload_text(call, keys[0]);
    return std::nullopt;
}

}  // namespace selkwarden

namespace selkwarden_record {

template <>
struct Schema<selkwarden::NoArguments> {
    static constexpr std::string_view name = "NoArguments";
    static constexpr auto fields = std::tuple{};
};

template <>
struct Schema<selkwarden::MasterPasswordArguments> {
    using T = selkwarden::MasterPasswordArguments;
    static constexpr std::string_view name = "MasterPasswordArguments";
    static constexpr auto fields = std::tuple{
        field("masterPassword", &T::master_password, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::NewPasswordArguments> {
    using T = selkwarden::NewPasswordArguments;
    static constexpr std::string_view name = "NewPasswordArguments";
    static constexpr auto fields = std::tuple{
        field("newPassword", &T::new_password, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::IdArguments> {
    using T = selkwarden::IdArguments;
    static constexpr std::string_view name = "IdArguments";
    static constexpr auto fields = std::tuple{
        field("id", &T::id, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::ItemArguments> {
    using T = selkwarden::ItemArguments;
    static constexpr std::string_view name = "ItemArguments";
    static constexpr auto fields = std::tuple{
        field("item", &T::item, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::UriArguments> {
    using T = selkwarden::UriArguments;
    static constexpr std::string_view name = "UriArguments";
    static constexpr auto fields = std::tuple{
        field("uri", &T::uri, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::PasswordRulesArguments> {
    using T = selkwarden::PasswordRulesArguments;
    static constexpr std::string_view name = "PasswordRulesArguments";
    static constexpr auto fields = std::tuple{
        field("length", &T::length, Presence::Required),
        field("uppercase", &T::uppercase, Presence::Required),
        field("digits", &T::digits, Presence::Required),
        field("symbols", &T::symbols, Presence::Required),
    };
};

}  // namespace selkwarden_record
