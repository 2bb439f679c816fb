#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace selkwarden_core::error {

// The one error type of the vault core. Three variants carry an English text from a lower
// layer (key derivation, JSON reader) or a short payload; the display texts are fixed German.
class VaultError {
public:
    enum class Kind : std::uint8_t {
        WrongPasswordOrCorrupt,
        Crypto,
        UnsupportedFormat,
        Serialization,
        Encoding,
        RandomUnavailable,
        InvalidTotpSecret,
        ItemNotFound,
    };

    static VaultError wrong_password_or_corrupt() {
        return VaultError{Kind::WrongPasswordOrCorrupt};
    }
    static VaultError crypto(std::string message) { return {Kind::Crypto, std::move(message)}; }
    static VaultError unsupported_format() { return VaultError{Kind::UnsupportedFormat}; }
    static VaultError serialization(std::string message) {
        return {Kind::Serialization, std::move(message)};
    }
    static VaultError encoding(std::string message) { return {Kind::Encoding, std::move(message)}; }
    // "erwartete {} Bytes": a decoded byte string of the wrong length.
    static VaultError expected_bytes(std::size_t count);
    static VaultError random_unavailable() { return VaultError{Kind::RandomUnavailable}; }
    static VaultError invalid_totp_secret() { return VaultError{Kind::InvalidTotpSecret}; }
    static VaultError item_not_found() { return VaultError{Kind::ItemNotFound}; }

    Kind kind() const { return kind_; }
    // The carried text of Crypto, Serialization and Encoding; empty for the others.
    const std::string& payload() const { return payload_; }
    // The display text handed on to the page unchanged.
    std::string display_text() const;

    friend bool operator==(const VaultError&, const VaultError&) = default;

private:
    explicit VaultError(Kind kind) : kind_(kind) {}
    VaultError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

template <class T>
using Result = std::expected<T, VaultError>;

}  // namespace selkwarden_core::error

namespace selkwarden_core {
using error::Result;
using error::VaultError;
}  // namespace selkwarden_core
