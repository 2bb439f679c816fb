/*
 * Tests the TOTP link reader: percent_decode on its own, then parse_otpauth_uri on links it
 * accepts and links it refuses, then a code computed from a parsed link. Each accepted link is
 * compared field by field against a Link whose defaults stand for the parser's own defaults. Every
 * refused link must report invalid_totp_secret, whatever part of it is at fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "selkwarden_core/totp.hpp"

namespace selkwarden_core::totp {
namespace {

// Every accepted case expects exactly this secret, so links that spell it in lower case or split
// it with blanks must come out as this text.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";

// An escape takes two hex digits in either case, and anything short of that stays as written. A
// '+' becomes a space. The decoded bytes are read as UTF-8 with each ill-formed piece replaced by
// U+FFFD, so F0 80 80 gives three replacement characters while the cut-short E1 80 gives one. A
// '%' followed by '+' and one hex digit gives that digit's value, while '%+' without a digit
// leaves '%' and a space.
TEST(PercentDecode, EscapesAndTheirMalformedForms) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"%41", "A"},
        {"%4a", "J"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%4%41", "%4A"},
        {"a+b", "a b"},
        {"%2B", "+"},
        {"%+A", "\n"},
        {"%+f!", "\x0F!"},
        {"%+", "% "},
        {"%+G", "% G"},
        {"%00", std::string(1, '\0')},
        {"%C3%A9", "\u00E9"},
        {"%FF", "\uFFFD"},
        {"%F0%80%80", "\uFFFD\uFFFD\uFFFD"},
        {"%E1%80x", "\uFFFDx"},
        {"%\u00E9", "%\u00E9"},  // a non-ASCII byte after '%' is no escape
        {"%4\u00E9", "%4\u00E9"},
        {"\xFF", "\uFFFD"},
    };
    // The input is streamed with each failure so the failing case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
    }
}

// The defaults (the shared secret, SHA-1, 6 digits, 30 seconds) let most cases give only issuer
// and account. An unreadable digits or period value must also yield these defaults.
struct Link {
    std::string issuer;
    std::string account;
    std::string secret = kSecret;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint32_t digits = 6;
    std::uint64_t period = 30;
};

// The label is split at its first colon, one written as %3A included, and both parts are trimmed
// of blanks, escaped non-ASCII ones too. Query keys match in any letter case but are not
// percent-decoded, while values are. For issuer, secret and period the last occurrence wins.
// Digits are decoded before being read, so an escaped plus sign before 8 passes, but a raw '+'
// becomes a space and makes the value unreadable.
TEST(ParseOtpauthUri, ReadsLabelAndQuery) {
    struct Case {
        std::string uri;
        Link expected;
    };
    const std::string s = std::string("secret=") + kSecret;
    const Case cases[] = {
        // Label forms.
        {"otpauth://totp/Bank%20One:%20alice?" + s, {"Bank One", "alice"}},
        {"otpauth://totp/Bank%3Aalice?" + s, {"Bank", "alice"}},
        {"otpauth://totp/alice?" + s, {"", "alice"}},
        {"otpauth://totp/a:b:c?" + s, {"a", "b:c"}},
        {"otpauth://totp/?" + s, {"", ""}},
        {"otpauth://totp/%E3%80%80Bank%C2%A0:\talice%0A?" + s, {"Bank", "alice"}},
        {"otpauth://totp/a%3Fb?" + s, {"", "a?b"}},
        {"otpauth://totp/a+b?" + s, {"", "a b"}},
        // The query's issuer replaces the label's, untrimmed and also when empty.
        {"otpauth://totp/Bank:alice?" + s + "&issuer=%20Other+Bank%20", {" Other Bank ", "alice"}},
        {"otpauth://totp/Bank:alice?issuer=&" + s, {"", "alice"}},
        {"otpauth://totp/alice?issuer=A&issuer=B&" + s, {"B", "alice"}},
        // Keys in any letter case; pieces without '='; empty pieces.
        {"otpauth://totp/x?SECRET=" + std::string(kSecret) + "&Digits=8&PERIOD=60&Algorithm=sha512",
         {"", "x", kSecret, TotpAlgorithm::Sha512, 8, 60}},
        {"otpauth://totp/x?&&" + s + "&&issuer&=v&", {"", "x"}},
        {"otpauth://totp/x?" + s + "&%73ecret=AAAA&unknown=1", {"", "x"}},
        // Secret: blanks dropped, upper-cased, last occurrence counts.
        {"otpauth://totp/x?secret=jbsw+y3dp%20ehpk3pxp", {"", "x"}},
        {"otpauth://totp/x?secret=AAAA&secret=jbakq3syrdoz7pza", {"", "x"}},
        // Algorithm names.
        {"otpauth://totp/x?" + s + "&algorithm=sha256", {"", "x", kSecret, TotpAlgorithm::Sha256}},
        {"otpauth://totp/x?" + s + "&algorithm=SHA512", {"", "x", kSecret, TotpAlgorithm::Sha512}},
        {"otpauth://totp/x?" + s + "&algorithm=SHA-256", {"", "x", kSecret, TotpAlgorithm::Sha1}},
        {"otpauth://totp/x?" + s + "&algorithm=SHA1", {"", "x", kSecret, TotpAlgorithm::Sha1}},
        {"otpauth://totp/x?" + s + "&algorithm=MD5", {"", "x", kSecret, TotpAlgorithm::Sha1}},
        {"otpauth://totp/x?" + s + "&algorithm=%53ha256",
         {"", "x", kSecret, TotpAlgorithm::Sha256}},
        // Digit counts: stored unclamped; unreadable ones give 6.
        {"otpauth://totp/x?" + s + "&digits=8", {"", "x", kSecret, TotpAlgorithm::Sha1, 8}},
        {"otpauth://totp/x?" + s + "&digits=10", {"", "x", kSecret, TotpAlgorithm::Sha1, 10}},
        {"otpauth://totp/x?" + s + "&digits=0", {"", "x", kSecret, TotpAlgorithm::Sha1, 0}},
        {"otpauth://totp/x?" + s + "&digits=%2B8", {"", "x", kSecret, TotpAlgorithm::Sha1, 8}},
        {"otpauth://totp/x?" + s + "&digits=008", {"", "x", kSecret, TotpAlgorithm::Sha1, 8}},
        {"otpauth://totp/x?" + s + "&digits=4294967295",
         {"", "x", kSecret, TotpAlgorithm::Sha1, 4294967295u}},
        {"otpauth://totp/x?" + s + "&digits=4294967296", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=+8", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=abc", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=-6", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=%2B", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=%2B%2B8", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits=8%20", {"", "x"}},
        {"otpauth://totp/x?" + s + "&digits", {"", "x"}},
        // Periods: 0 is stored; the last value counts even when unreadable.
        {"otpauth://totp/x?" + s + "&period=0", {"", "x", kSecret, TotpAlgorithm::Sha1, 6, 0}},
        {"otpauth://totp/x?" + s + "&period=18446744073709551615",
         {"", "x", kSecret, TotpAlgorithm::Sha1, 6, 18446744073709551615u}},
        {"otpauth://totp/x?" + s + "&period=18446744073709551616", {"", "x"}},
        {"otpauth://totp/x?" + s + "&period=x", {"", "x"}},
        {"otpauth://totp/x?" + s + "&period=60&period=x", {"", "x"}},
        // '#' is no fragment: it belongs to the last value.
        {"otpauth://totp/x?" + s + "&issuer=A#b", {"A#b", "x"}},
    };
    // An ASSERT failure leaves the whole test at the first refused link, since the field checks
    // below dereference the result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto parsed = parse_otpauth_uri(c.uri);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->issuer, c.expected.issuer);
        EXPECT_EQ(parsed->account, c.expected.account);
        EXPECT_EQ(parsed->secret, c.expected.secret);
        EXPECT_EQ(parsed->algorithm, c.expected.algorithm);
        EXPECT_EQ(parsed->digits, c.expected.digits);
        EXPECT_EQ(parsed->period, c.expected.period);
    }
}

// The scheme and type must be lower case and must start the text. A query with a non-empty secret
// must be present. The secret may carry no '=' padding, no symbol outside the base32 alphabet such
// as 0, and nothing after it, '#' included. A percent-escaped key is never taken as the secret.
TEST(ParseOtpauthUri, RefusedLinks) {
    const std::string s = std::string("secret=") + kSecret;
    const std::string refused[] = {
        "",
        "OTPAUTH://TOTP/x?" + s,
        "otpauth://TOTP/x?" + s,
        "otpauth://hotp/x?" + s,
        " otpauth://totp/x?" + s,
        "otpauth://totp",
        "otpauth://totp/x",
        "otpauth://totp/x?issuer=A",
        "otpauth://totp/x?secret=",
        "otpauth://totp/x?secret",
        "otpauth://totp/x?secret=+%20%09",
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV%3D",
        "otpauth://totp/x?secret=JBQTW2PLTVFD7EG4",
        "otpauth://totp/x?secret=JBSWY3DPEHPK3PX",  // 15 symbols
        "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV#x",
        "otpauth://totp/x?" + s + "&secret=",  // the last occurrence counts
        "otpauth://totp/x?%73ecret=" + std::string(kSecret),
    };
    for (const auto& uri : refused) {
        auto parsed = parse_otpauth_uri(uri);
        EXPECT_FALSE(parsed.has_value()) << uri;
        // error() may only be read when no value is held, so a wrongly accepted link is reported
        // by the line above alone.
        if (!parsed) {
            EXPECT_EQ(parsed.error(), VaultError::invalid_totp_secret()) << uri;
        }
    }
}

// The lower-case secret is upper-cased before use, and the query picks SHA-256 and 8 digits.
TEST(ParseOtpauthUri, ParsedLinkGivesCodes) {
    auto parsed = parse_otpauth_uri(
        "otpauth://totp/ACME:jo?secret=gezdgnbvgy3tqojqgezdgnbvgy3tqojqgezdgnbvgy3tqojqgeza"
        "&algorithm=SHA256&digits=8");
    ASSERT_TRUE(parsed.has_value());
    // At 59 seconds with the default 30-second period, the counter is 59 / 30 = 1, the second time
    // step.
    EXPECT_EQ(code_for(*parsed, 59), "46119246");
}

}  // namespace
}  // namespace selkwarden_core::totp
