/*
 * Tests TOTP generation against published vectors and the behaviour around them: the counter taken
 * from time and period, clamping of the digit count, different spellings of one secret, empty and
 * refused secrets, and code_for reading its settings from a TotpData record. decode_secret is
 * tested directly against the unpadded base32 rules, and normalize_secret against the full
 * upper-casing and removal of white space. The code helper wraps generate_code with period 30, six
 * digits and SHA-1 as defaults.
 */
#include "selkwarden_core/totp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace selkwarden_core::totp {
namespace {

// RFC 6238 Appendix B seeds ("1234567890" repeated to 20, 32 and 64 bytes) in base32.
constexpr const char* kSeedSha1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr const char* kSeedSha256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
constexpr const char* kSeedSha512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY"
    "3TQOJQGEZDGNA";

std::string code(std::string_view secret, std::uint64_t time, std::uint64_t period = 30,
                 std::uint32_t digits = 6, TotpAlgorithm algorithm = TotpAlgorithm::Sha1) {
    // A failure is recorded together with the secret, and the empty string returned then fails the
    // comparison as well.
    auto result = generate_code(secret, time, period, digits, algorithm);
    EXPECT_TRUE(result.has_value()) << "secret '" << secret << "'";
    return result.value_or("");
}

// Turns a decoded key into lower-case hex for comparison with the expected strings.
std::string hex(const crypto::SecretBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes.bytes()) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(TotpCode, Rfc6238AppendixB) {
    struct Case {
        std::uint64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // Each time is checked with eight digits and period 30 under all three algorithms. 59 / 30
    // gives counter 1, and the last time is above 2^32, so time must stay 64-bit through the
    // division.
    const Case cases[] = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(code(kSeedSha1, c.time, 30, 8, TotpAlgorithm::Sha1), c.sha1);
        EXPECT_EQ(code(kSeedSha256, c.time, 30, 8, TotpAlgorithm::Sha256), c.sha256);
        EXPECT_EQ(code(kSeedSha512, c.time, 30, 8, TotpAlgorithm::Sha512), c.sha512);
    }
}

TEST(TotpCode, Rfc4226AppendixDAtMultiplesOfThePeriod) {
    const char* hotp[] = {"755224", "287082", "359152", "969429", "338314",
                          "254676", "287922", "162583", "399871", "520489"};
    // A time of 30 × counter with period 30 gives exactly that counter, so each code must equal
    // the HOTP value for counters 0 to 9.
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        EXPECT_EQ(code(kSeedSha1, 30 * counter), hotp[counter]) << "counter " << counter;
    }
}

TEST(TotpCode, CounterFromTimeAndPeriod) {
    struct Case {
        std::uint64_t time;
        std::uint64_t period;
        const char* expected;  // HOTP value of the expected counter
    };
    // Each expected value is the HOTP value for counter time / period. For example, 299 / 60 = 4
    // gives 338314, the fifth entry of the HOTP list above.
    const Case cases[] = {
        {29, 30, "755224"},  // time below the period: counter 0
        {30, 30, "287082"},
        {5, 0, "254676"},  // period 0 counts as 1: counter = time
        {6, 0, "287922"},
        {9, 1, "520489"},
        {299, 60, "338314"},
        // The largest counter, without overflow; its value keeps a leading zero.
        {std::numeric_limits<std::uint64_t>::max(), 1, "094451"},
        {std::numeric_limits<std::uint64_t>::max(), 0, "094451"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code(kSeedSha1, c.time, c.period), c.expected)
            << "time " << c.time << " period " << c.period;
    }
}

TEST(TotpCode, DigitCountIsClampedToSixToEight) {
    struct Case {
        std::uint32_t digits;
        const char* expected;
    };
    // Time 1111111109 gives the 31-bit value ...07081804: the leading zero must stay.
    const Case cases[] = {
        {0, "081804"},   {1, "081804"},    {5, "081804"},
        {6, "081804"},   {7, "7081804"},   {8, "07081804"},
        {9, "07081804"}, {10, "07081804"}, {4294967295u, "07081804"},
    };
    // Counts below 6 give six digits and counts above 8 give eight, up to the uint32 maximum. The
    // kept digits are the last ones of 07081804, with the leading zero padded in.
    for (const auto& c : cases) {
        EXPECT_EQ(code(kSeedSha1, 1111111109, 30, c.digits), c.expected) << "digits " << c.digits;
    }
}

TEST(TotpCode, SecretSpellingsGiveTheSameCode) {
    // Lower case, ASCII white space anywhere, a trailing blank, and the non-ASCII White_Space
    // characters no-break space, ideographic space, line separator and next line must all give the
    // same key.
    const char* spellings[] = {
        "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
        "gezdgnbvgy3tqojqgezdgnbvgy3tqojq",
        "gezd gnbv gy3t qojq gezd gnbv gy3t qojq",
        "GEZD\tGNBV\nGY3T\r\nQOJQ GEZDGNBVGY3TQOJQ ",
        "GEZD\u00A0GNBV\u3000GY3T\u2028QOJQ\u0085GEZDGNBVGY3TQOJQ",
    };
    for (const char* secret : spellings) {
        EXPECT_EQ(code(secret, 59, 30, 8), "94287082") << secret;
    }
}

TEST(TotpCode, EmptySecretUsesAnEmptyKey) {
    // HMAC-SHA-1 under the empty key, counter 1.
    EXPECT_EQ(code("", 30), "812658");
    // A secret made only of white space normalises to the empty secret, so it gives the same code.
    EXPECT_EQ(code(" \t\u00A0", 30), "812658");
    // Times 0 and 29 both fall in counter 0, so the empty and the blank secret must also agree
    // under SHA-256.
    EXPECT_EQ(code("", 0, 30, 8, TotpAlgorithm::Sha256),
              code(" ", 29, 30, 8, TotpAlgorithm::Sha256));
}

TEST(TotpCode, RefusedSecretGivesInvalidTotpSecret) {
    // The digit 1 is outside the base32 digits 2-7, so the whole secret is refused.
    auto result = generate_code("GEZDGNBVGY3TQOJ1", 59, 30, 6, TotpAlgorithm::Sha1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), VaultError::invalid_totp_secret());
}

TEST(TotpCode, CodeForUsesTheRecordsSettings) {
    model::TotpData data;
    data.secret = kSeedSha256;
    // The issuer does not change the code: the expected value is the SHA-256 one from
    // Rfc6238AppendixB for time 59.
    data.issuer = "ignored";
    data.algorithm = TotpAlgorithm::Sha256;
    data.digits = 8;
    data.period = 30;
    EXPECT_EQ(code_for(data, 59), "46119246");

    data.secret = "gezdgnbvgy3tqojq gezdgnbvgy3tqojq";
    data.algorithm = TotpAlgorithm::Sha1;
    // Time 119 with period 60 is counter 1, the same counter as time 59 with period 30. The seven
    // digits are therefore the last seven of 94287082.
    data.digits = 7;
    data.period = 60;
    EXPECT_EQ(code_for(data, 119), "4287082");  // counter 1

    // A refused secret surfaces through code_for as the same error.
    data.secret = "not base32!";
    auto refused = code_for(data, 59);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), VaultError::invalid_totp_secret());
}

TEST(DecodeSecret, Rfc4648Vectors) {
    struct Case {
        const char* text;
        const char* hex;
    };
    // The empty text decodes to an empty key rather than failing, and spaces inside the text are
    // ignored.
    const Case cases[] = {
        {"", ""},
        {"MY", "66"},
        {"MZXQ", "666f"},
        {"MZXW6", "666f6f"},
        {"MZXW6YQ", "666f6f62"},
        {"MZXW6YTB", "666f6f6261"},
        {"MZXW6YTBOI", "666f6f626172"},
        {"mzxw 6ytb oi", "666f6f626172"},
        {"77777777", "ffffffffff"},
        // Full upper-case mapping: 'ß' becomes "SS".
        {"\u00DFaa", "9480"},
    };
    for (const auto& c : cases) {
        auto key = decode_secret(c.text);
        ASSERT_TRUE(key.has_value()) << c.text;
        EXPECT_EQ(hex(*key), c.hex) << c.text;
    }
}

TEST(DecodeSecret, RefusesWhatAnUnpaddedEncodingCannotBe) {
    const char* refused[] = {
        "MZXW6===",                 // padding
        "MY==",         "MZXW0YQ",  // digits outside 2-7
        "MZXW1YQ",      "MZXW8YQ", "MZXW9YQ", "MZXW-YQ",    "MZXW.YQ",
        "MZ_W6YQ",      "M",       "MZX",     "MZXW6Y",  // lengths 1, 3, 6 modulo 8
        "MZXW6YTBO",                                     // 9 = 1 modulo 8
        "MZ",           "MB",  // last symbol carries bits beyond the last byte
        "MZXR",         "MZXW7",   "MZXW6YR", "MZXW6YTBOJ",
        "MZXW6\u00E9Q",  // no upper-case form in the alphabet
        "MZ\u200BXQ",    // zero-width space is not White_Space
        "MZ\xFFXQ",      // ill-formed UTF-8
    };
    // Every refusal must be invalid_totp_secret. The if keeps error() from being called on a
    // result that was accepted.
    for (const char* text : refused) {
        auto key = decode_secret(text);
        EXPECT_FALSE(key.has_value()) << text;
        if (!key) {
            EXPECT_EQ(key.error(), VaultError::invalid_totp_secret());
        }
    }
}

TEST(NormalizeSecret, DropsWhiteSpaceAndUpperCasesFully) {
    // White space is dropped wherever it sits, ASCII or not.
    EXPECT_EQ(normalize_secret(" ab\tc\u00A0d\u3000\n"), "ABCD");
    // The full mapping changes length: one ß becomes two letters, so the output can be longer than
    // the input.
    EXPECT_EQ(normalize_secret("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(normalize_secret("\u0149"), "\u02BCN");
    EXPECT_EQ(normalize_secret(""), "");
}

}  // namespace
}  // namespace selkwarden_core::totp
