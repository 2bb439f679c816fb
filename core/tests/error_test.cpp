/*
 * Checks the German display text that each VaultError factory yields, including the detail passed
 * in and the byte count 24. It also checks that the wrong-password text has the expected UTF-8
 * length.
 */
#include "selkwarden_core/error.hpp"

#include <gtest/gtest.h>

namespace {

using selkwarden_core::VaultError;

struct DisplayCase {
    VaultError error;
    std::string text;
};

TEST(VaultError, DisplayTexts) {
    const DisplayCase cases[] = {
        {VaultError::wrong_password_or_corrupt(),
         "falsches Master-Passwort oder beschädigter Vault"},
        {VaultError::crypto("time cost is too small"), "Krypto-Fehler: time cost is too small"},
        {VaultError::unsupported_format(), "nicht unterstütztes Vault-Format/Version"},
        {VaultError::serialization("expected value at line 1 column 1"),
         "Serialisierungsfehler: expected value at line 1 column 1"},
        {VaultError::encoding("base64"), "Kodierungsfehler: base64"},
        {VaultError::expected_bytes(24), "Kodierungsfehler: erwartete 24 Bytes"},
        {VaultError::random_unavailable(), "Zufallsquelle nicht verfügbar"},
        {VaultError::invalid_totp_secret(), "ungültiges TOTP-Secret"},
        {VaultError::item_not_found(), "Eintrag nicht gefunden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display_text(), c.text);
    }
}

// The text holds one two-byte character, the ä, so its 49 bytes minus that one continuation byte
// give 48 scalars. A byte starts a scalar unless its top two bits are 10.
TEST(VaultError, WrongPasswordTextIs48CharactersIn49Bytes) {
    const std::string text = VaultError::wrong_password_or_corrupt().display_text();
    EXPECT_EQ(text.size(), 49u);
    std::size_t scalars = 0;
    for (unsigned char c : text) {
        scalars += (c & 0xC0) != 0x80;
    }
    EXPECT_EQ(scalars, 48u);
}

}  // namespace
