/*
 * Declares the outer records of a vault file and the schemas that let the selkwarden_record text
 * reader and writer handle them. The records are a format tag and version, the Argon2 header with
 * its salt, the sealed data key and the sealed contents. These types hold costs as plain numbers
 * and byte strings as base64 text. Nothing in them decodes the base64 or bounds the costs.
 */
#pragma once

#include <cstdint>
#include <string>

#include "selkwarden_record/record.hpp"

// The records of the vault file text. Byte strings are held as their standard base64 text.

namespace selkwarden_core::vault {

// Unlike crypto::KdfParams, the costs default to zero. All five fields are Required, so these
// defaults only appear in a default-constructed header.
struct KdfHeader {
    std::string algo;
    std::uint32_t m_cost = 0;
    std::uint32_t t_cost = 0;
    std::uint32_t p_cost = 0;
    std::string salt;
    friend bool operator==(const KdfHeader&, const KdfHeader&) = default;
};

// One sealed value: its nonce and the ciphertext followed by the tag.
struct Blob {
    // This is the base64 of the 24-byte nonce of a crypto::Sealed, and ct is the base64 of its
    // ciphertext followed by the 16-byte tag.
    std::string nonce;
    std::string ct;
    friend bool operator==(const Blob&, const Blob&) = default;
};

struct VaultFile {
    std::string format;
    std::uint32_t version = 0;
    KdfHeader kdf;
    Blob wrapped_key;
    Blob vault;
    // This is the only field a file may omit, and it then reads as 0. Vault::serialize raises the
    // revision before writing it.
    std::uint64_t revision = 0;
    friend bool operator==(const VaultFile&, const VaultFile&) = default;
};

}  // namespace selkwarden_core::vault

namespace selkwarden_record {

template <>
struct Schema<selkwarden_core::vault::KdfHeader> {
    using T = selkwarden_core::vault::KdfHeader;
    static constexpr std::string_view name = "KdfHeader";
    static constexpr auto fields = std::tuple{
        field("algo", &T::algo, Presence::Required),
        field("m_cost", &T::m_cost, Presence::Required),
        field("t_cost", &T::t_cost, Presence::Required),
        field("p_cost", &T::p_cost, Presence::Required),
        field("salt", &T::salt, Presence::Required),
    };
};

template <>
struct Schema<selkwarden_core::vault::Blob> {
    using T = selkwarden_core::vault::Blob;
    static constexpr std::string_view name = "Blob";
    static constexpr auto fields = std::tuple{
        field("nonce", &T::nonce, Presence::Required),
        field("ct", &T::ct, Presence::Required),
    };
};

template <>
struct Schema<selkwarden_core::vault::VaultFile> {
    using T = selkwarden_core::vault::VaultFile;
    static constexpr std::string_view name = "VaultFile";
    static constexpr auto fields = std::tuple{
        field("format", &T::format, Presence::Required),
        field("version", &T::version, Presence::Required),
        field("kdf", &T::kdf, Presence::Required),
        field("wrapped_key", &T::wrapped_key, Presence::Required),
        field("vault", &T::vault, Presence::Required),
        field("revision", &T::revision, Presence::Defaulted),
    };
};

}  // namespace selkwarden_record
