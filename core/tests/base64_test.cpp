/*
 * Tests the strict base64 codec. Accepted texts must decode to the given bytes and encode back to
 * the same text. Encodings must match fixed vectors both on their own and when appended to a full
 * string. Random and patterned buffers must round-trip, and malformed texts of many kinds must be
 * refused with the base64 encoding error. Multi-megabyte inputs check the chunked encoder against
 * the decoder.
 */
#include <gtest/gtest.h>

#include <random>

#include "selkwarden_core/base64.hpp"
#include "test_support.hpp"

namespace selkwarden_core::vault {
namespace {

using testing::from_hex;

// A text the decoder must accept, paired with the bytes it stands for, written in hex.
struct Accepted {
    std::string_view text;
    std::string_view hex;
};

class Base64Accepts : public ::testing::TestWithParam<Accepted> {};

// Encoding back to the same text shows that each byte string has only one accepted spelling.
TEST_P(Base64Accepts, AndEncodesBackToTheSameText) {
    auto bytes = decode_b64(GetParam().text);
    ASSERT_TRUE(bytes.has_value()) << GetParam().text;
    EXPECT_EQ(*bytes, from_hex(GetParam().hex));
    EXPECT_EQ(encode_b64(*bytes), GetParam().text);
}

// The cases cover empty input, each padding length and the last two characters of the alphabet.
INSTANTIATE_TEST_SUITE_P(Strict, Base64Accepts,
                         ::testing::Values(Accepted{"", ""}, Accepted{"AA==", "00"},
                                           Accepted{"AAA=", "0000"}, Accepted{"AAAA", "000000"},
                                           Accepted{"+/+/", "fbffbf"},
                                           Accepted{"Zm9vYmFy", "666f6f626172"},
                                           Accepted{"Zm9vYg==", "666f6f62"}));

struct Encoded {
    std::string_view hex;
    std::string_view text;
};

class Base64Encodes : public ::testing::TestWithParam<Encoded> {};

TEST_P(Base64Encodes, OnItsOwnAndAfterAFullBuffer) {
    const auto bytes = from_hex(GetParam().hex);
    EXPECT_EQ(encode_b64(bytes), GetParam().text);
    // A full buffer, so that appending grows it.
    const std::string prefix(20, 'x');
    std::string out = prefix;
    // shrink_to_fit asks for capacity equal to size, so append_b64 has to grow the buffer and
    // still keep the prefix.
    out.shrink_to_fit();
    append_b64(out, bytes);
    EXPECT_EQ(out, prefix + std::string(GetParam().text));
}

// RFC 4648 and every length 0..8 (each tail, and the first input long enough for eight-byte
// reads), then the whole alphabet in order and bit patterns at its ends.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Encodes,
    ::testing::Values(Encoded{"", ""}, Encoded{"66", "Zg=="}, Encoded{"666f", "Zm8="},
                      Encoded{"666f6f", "Zm9v"}, Encoded{"666f6f62", "Zm9vYg=="},
                      Encoded{"666f6f6261", "Zm9vYmE="}, Encoded{"666f6f626172", "Zm9vYmFy"},
                      Encoded{"666f6f62617262", "Zm9vYmFyYg=="},
                      Encoded{"666f6f6261726261", "Zm9vYmFyYmE="},
                      Encoded{"00108310518720928b30d38f41149351559761969b71d79f",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef"},
                      Encoded{"8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf",
                              "ghijklmnopqrstuvwxyz0123456789+/"},
                      Encoded{"ffffffffffffffff", "//////////8="},
                      Encoded{"0000000000000000", "AAAAAAAAAAA="},
                      Encoded{"fbefbefbefbefbefbe", "++++++++++++"},
                      Encoded{"fbfffbfffbfffbfffbff", "+//7//v/+//7/w=="}));

TEST(Base64, RandomBuffersRoundTripThroughTheStrictDecoder) {
    // The fixed seed makes every run check the same buffers.
    std::mt19937 generator(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    // The sizes fall around multiples of 3 and 8, plus a few large ones.
    for (std::size_t size : {0, 1, 2, 3, 5, 7, 8, 9, 13, 14, 15, 16, 31, 64, 100, 1021, 4097}) {
        for (int round = 0; round < 8; ++round) {
            std::vector<std::uint8_t> bytes(size);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(byte(generator));
            const std::string text = encode_b64(bytes);
            // The encoded length is four characters per started group of three bytes, so 5 bytes
            // give 8 characters.
            ASSERT_EQ(text.size(), b64_length(size));
            auto decoded = decode_b64(text);
            ASSERT_TRUE(decoded.has_value()) << size << " " << text;
            ASSERT_EQ(*decoded, bytes) << size;
        }
    }
}

class Base64Refuses : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Base64Refuses, WithEncodingBase64) {
    auto bytes = decode_b64(GetParam());
    ASSERT_FALSE(bytes.has_value()) << GetParam();
    // Every refusal carries the same error, whatever the fault was.
    EXPECT_EQ(bytes.error(), VaultError::encoding("base64"));
}

using namespace std::string_view_literals;
INSTANTIATE_TEST_SUITE_P(Strict, Base64Refuses,
                         ::testing::Values("AAB="sv,        // leftover bits not zero
                                           "AB=="sv,        // same, one byte
                                           "AAA"sv,         // length not a multiple of 4
                                           "AAAAA"sv,       //
                                           "AA A="sv,       // white space inside
                                           "AAAA\n"sv,      // line break
                                           "AAA=\n"sv,      //
                                           "AA-_"sv,        // URL-safe alphabet
                                           "A==="sv,        // three padding characters
                                           "===="sv,        // four
                                           "AA=A"sv,        // padding inside a group
                                           "AA==AAAA"sv,    // data after padding
                                           "AAA\0"sv,       // NUL
                                           "AA\xc3\xa4"sv,  // non-ASCII
                                           "AAA\x80"sv, "\xff\xff\xff\xff"sv));

// Every position of the groups before the last, where the decoder works a group at a time, and
// one refused character near the end of a long text.
TEST(Base64, RefusesAnyCharacterOutsideTheAlphabetBeforeTheLastGroup) {
    const std::string good = "QUJDREVGR0hJSktM";  // four groups
    ASSERT_TRUE(decode_b64(good).has_value());
    // at runs from 0 to 11, covering the first three groups. The last group, where padding is
    // legal, is left to the vectors above.
    for (std::size_t at = 0; at + 4 < good.size(); ++at) {
        for (char bad : {'=', ' ', '\n', '-', '_', '.', '\0', '\x7f', '\x80', '\xff'}) {
            std::string text = good;
            text[at] = bad;
            EXPECT_FALSE(decode_b64(text).has_value()) << at << " " << int(bad);
        }
    }
    // 3 MiB of input gives 4 MiB of text. The bad character at size - 5 falls in the group before
    // the last.
    std::string long_text = encode_b64(std::vector<std::uint8_t>(3 << 20, 0x5a));
    long_text[long_text.size() - 5] = '*';
    EXPECT_FALSE(decode_b64(long_text).has_value());
}

TEST(Base64, LengthsOfTheVaultFileFields) {
    // 16 bytes give 22 data characters and two '='. 24 bytes fill exactly 32 characters with no
    // padding, and 48 bytes take 64.
    EXPECT_EQ(encode_b64(std::vector<std::uint8_t>(16, 0xff)), "/////////////////////w==");
    const std::string nonce = encode_b64(std::vector<std::uint8_t>(24, 0xab));
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find('='), std::string::npos);
    EXPECT_EQ(encode_b64(std::vector<std::uint8_t>(48, 1)).size(), 64u);
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    for (std::size_t size = 0; size <= 300; ++size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
        auto decoded = decode_b64(encode_b64(bytes));
        ASSERT_TRUE(decoded.has_value()) << size;
        ASSERT_EQ(*decoded, bytes);
    }
}

TEST(Base64, LongInputsAcrossEncoderChunks) {
    // Megabytes, as for a vault's contents; the decoder is a different implementation.
    for (std::size_t size :
         {std::size_t{3} << 20, (std::size_t{3} << 20) + 1, (std::size_t{6} << 20) + 2}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
        const std::string text = encode_b64(bytes);
        ASSERT_EQ(text.size(), b64_length(size));
        auto decoded = decode_b64(text);
        ASSERT_TRUE(decoded.has_value()) << size;
        // Comparing with == avoids EXPECT_EQ printing megabytes of bytes if the check fails.
        EXPECT_TRUE(*decoded == bytes) << size;
    }
}

}  // namespace
}  // namespace selkwarden_core::vault
