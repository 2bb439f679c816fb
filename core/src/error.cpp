/*
 * Builds the German user-facing texts for VaultError: each kind has a fixed message, and the
 * Crypto, Serialization and Encoding kinds append their payload text.
 */
#include "selkwarden_core/error.hpp"

namespace selkwarden_core::error {

// An Encoding error naming the expected byte count: 32 gives the payload "erwartete 32 Bytes".
VaultError VaultError::expected_bytes(std::size_t count) {
    return encoding("erwartete " + std::to_string(count) + " Bytes");
}

std::string VaultError::display_text() const {
    switch (kind_) {
        case Kind::WrongPasswordOrCorrupt:
            return "falsches Master-Passwort oder beschädigter Vault";
        case Kind::Crypto:
            return "Krypto-Fehler: " + payload_;
        case Kind::UnsupportedFormat:
            return "nicht unterstütztes Vault-Format/Version";
        case Kind::Serialization:
            return "Serialisierungsfehler: " + payload_;
        case Kind::Encoding:
            return "Kodierungsfehler: " + payload_;
        case Kind::RandomUnavailable:
            return "Zufallsquelle nicht verfügbar";
        case Kind::InvalidTotpSecret:
            return "ungültiges TOTP-Secret";
        case Kind::ItemNotFound:
            return "Eintrag nicht gefunden";
    }
    // Reached only for a kind value outside the enumerators, which gives an empty text.
    return {};
}

}  // namespace selkwarden_core::error
