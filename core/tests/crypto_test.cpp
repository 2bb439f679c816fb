/*
 * Tests the crypto layer against published and independently computed vectors. It covers Argon2id
 * through the library and through derive_key in both lane modes, and the bounds derive_key puts on
 * costs, password length and salt. It also covers XChaCha20-Poly1305 sealing and opening, both
 * into new buffers and in place. A scoped random source pins the nonce for the vector checks and
 * fails on purpose for the error paths. Any fault in key, nonce or ciphertext must give the single
 * wrong_password_or_corrupt error, and SecretBytes must become empty after a move and after a
 * wipe.
 */
#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <set>

#include "selkwarden_core/crypto.hpp"
#include "selkwarden_core/random.hpp"
#include "test_support.hpp"

namespace selkwarden_core::crypto {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::to_hex;

// RFC 9106 section 5.3 uses a secret and associated data, which derive_key never passes, so the
// vector checks the library that derive_key builds on.
TEST(Argon2id, Rfc9106Vector) {
    // The four inputs are filled with the bytes 1 to 4, at the lengths the vector uses.
    std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    std::vector<std::uint8_t> tag(32);
    argon2_context context{};
    context.out = tag.data();
    context.outlen = 32;
    context.pwd = password.data();
    context.pwdlen = 32;
    context.salt = salt.data();
    context.saltlen = 16;
    context.secret = secret.data();
    context.secretlen = 8;
    context.ad = ad.data();
    context.adlen = 12;
    context.t_cost = 3;
    // m_cost counts KiB. 32 with 4 lanes is the smallest accepted here, since {31, 1, 4} is
    // refused below.
    context.m_cost = 32;
    context.lanes = 4;
    context.threads = 4;
    context.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&context, Argon2_id), ARGON2_OK);
    EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Expected keys from Debian's `argon2` command (echo -n PW | argon2 SALT -id -t T -m log2(M)
// -p P -l 32 -r), an implementation independent of the wrapper's threading and allocator.
struct DerivationCase {
    std::string_view password;
    std::string_view salt;
    KdfParams params;
    std::string_view key_hex;
};

class DeriveKeyVectors : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(DeriveKeyVectors, MatchesReferenceInBothLaneModes) {
    const auto& c = GetParam();
    // Both lane modes must give the same key, so the choice of mode changes only how the work is
    // run.
    for (Lanes lanes : {Lanes::Parallel, Lanes::Sequential}) {
        auto key = derive_key(c.password, bytes_of(c.salt), c.params, lanes);
        // On failure, the error's display text is printed.
        ASSERT_TRUE(key.has_value()) << key.error().display_text();
        EXPECT_EQ(to_hex(key->bytes()), c.key_hex);
    }
}

// 65536 KiB is 64 MiB. {8, 1, 1} is the smallest memory for one lane, and {512, 2, 64} gives 64
// lanes the smallest memory they allow, 8 KiB each.
INSTANTIATE_TEST_SUITE_P(
    ArgonCommand, DeriveKeyVectors,
    ::testing::Values(
        DerivationCase{"correct horse",
                       "SALTSALTSALTSALT",
                       {65536, 3, 4},
                       "5dd4139db020c2f916276a0f57cf3056fd9ddbfddc0e8ea4e0b0e35c9ed89065"},
        DerivationCase{"p\xc3\xa4sswört",
                       "0123456789abcdef",
                       {1024, 2, 3},
                       "bc17fb7fd7a5121b8c9af49e70198dd10051e764bd99abd25c7f95fe5a7467f4"},
        // One salt byte differs from the case above.
        DerivationCase{"p\xc3\xa4sswört",
                       "0123456789abcdeg",
                       {1024, 2, 3},
                       "cf157786ba4b87fb2165c06972c7dfbd29e0aa88b13c238f2ac07d611927257b"},
        DerivationCase{"a",
                       "0123456789abcdef",
                       {32, 1, 4},
                       "a328e57c354a6175cc3928d662b814ae4e4b897347611c67feebf18e0e9a999b"},
        DerivationCase{"x",
                       "saltsaltsaltsalt",
                       {8, 1, 1},
                       "a5f9cc1252d971c8fb2273500cf459130a085b36511873d3bd292690c91417f9"},
        // The most lanes a file may ask for.
        DerivationCase{"correct horse",
                       "SALTSALTSALTSALT",
                       {512, 2, 64},
                       "24a170a4e32ae281df736c1554a9a7316ce7114b31b2e79573cbf9a1e1382d08"}));

struct RefusedCosts {
    KdfParams params;
    std::string_view message;
};

class DeriveKeyRefuses : public ::testing::TestWithParam<RefusedCosts> {};

// The 16-byte salt means only the costs can cause the refusal.
TEST_P(DeriveKeyRefuses, WithCryptoText) {
    const std::vector<std::uint8_t> salt(16, 7);
    auto key = derive_key("password", salt, GetParam().params);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), VaultError::crypto(std::string(GetParam().message)));
}

// {31, 1, 4} is refused because 4 lanes need 32 KiB, and {528, 1, 66} fails only on lanes, since
// 528 is 8 times 66. The library's own checks come first, and the upper bounds on memory, time and
// lanes follow in that order. For example, {1048577, 1, 131072} reports memory before lanes.
INSTANTIATE_TEST_SUITE_P(
    Costs, DeriveKeyRefuses,
    ::testing::Values(RefusedCosts{{7, 1, 1}, "memory cost is too small"},
                      RefusedCosts{{31, 1, 4}, "memory cost is too small"},
                      RefusedCosts{{0, 0, 0}, "memory cost is too small"},  // first test wins
                      RefusedCosts{{65536, 0, 4}, "time cost is too small"},
                      RefusedCosts{{8, 0, 0}, "time cost is too small"},
                      RefusedCosts{{65536, 3, 0}, "not enough threads"},
                      RefusedCosts{{4294967295u, 1, 16777216}, "too many threads"},
                      // Bounds on outside input, checked before any memory is taken.
                      RefusedCosts{{1048577, 1, 1}, "memory cost is too large"},
                      RefusedCosts{{4294967295u, 4294967295u, 4}, "memory cost is too large"},
                      RefusedCosts{{65536, 49, 4}, "time cost is too large"},
                      RefusedCosts{{8, 4294967295u, 1}, "time cost is too large"},
                      // Lanes: the earlier tests still come first.
                      RefusedCosts{{1048576, 1, 65}, "lane count is too large"},
                      RefusedCosts{{1048576, 1, 131072}, "lane count is too large"},
                      RefusedCosts{{1048577, 1, 131072}, "memory cost is too large"},
                      RefusedCosts{{1048576, 4, 131072}, "time cost is too large"},
                      RefusedCosts{{528, 1, 66}, "lane count is too large"}));

TEST(DeriveKey, PasswordBeyondFourGibibytesIsRefused) {
    // Reserved address space only; the length check comes before any byte is read.
    const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    void* region =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    const std::vector<std::uint8_t> salt(16, 7);
    auto key = derive_key(std::span(static_cast<const std::uint8_t*>(region), size), salt,
                          KdfParams{8, 1, 1});
    // The region is unmapped before the assertions, so a failing check does not leave the mapping
    // in place.
    munmap(region, size);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), VaultError::crypto("password is too long"));
}

TEST(DeriveKey, ShortSaltGivesLowerCaseLibraryText) {
    // Seven bytes are below what the library accepts, and its message is passed through.
    const std::vector<std::uint8_t> salt(7, 7);
    auto key = derive_key("password", salt, KdfParams{8, 1, 1});
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), VaultError::crypto("salt is too short"));
}

// draft-irtf-cfrg-xchacha-03, A.3.1.
constexpr std::string_view sunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";
constexpr std::string_view vector_ciphertext =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e"
    "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3"
    "fff921f9664c97637da9768812f615c68b13b52e";

// The key bytes are 0x80..0x9f and the nonce bytes 0x40..0x57, as in the vector.
std::vector<std::uint8_t> vector_key() {
    std::vector<std::uint8_t> key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(0x80 + i);
    return key;
}
std::vector<std::uint8_t> vector_nonce() {
    std::vector<std::uint8_t> nonce(24);
    for (int i = 0; i < 24; ++i)
        nonce[i] = static_cast<std::uint8_t>(0x40 + i);
    return nonce;
}

TEST(XChaCha20Poly1305, LibraryMatchesDraftVectorWithAssociatedData) {
    const auto ad = from_hex("50515253c0c1c2c3c4c5c6c7");
    auto sealed = from_hex(vector_ciphertext);
    const auto tag = from_hex("c0875924c1c7987947deafd8780acf49");
    // libsodium's combined form expects the tag directly after the ciphertext.
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    std::vector<std::uint8_t> plain(sunscreen.size());
    // sodium_init returns 0, or 1 if already initialised, on success and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                  plain.data(), nullptr, nullptr, sealed.data(), sealed.size(), ad.data(),
                  ad.size(), vector_nonce().data(), vector_key().data()),
              0);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), sunscreen);
}

TEST(XChaCha20Poly1305, EncryptUsesFreshNonceEmptyAdAndAppendsTag) {
    // The nonce comes from the random source; feed it the draft's nonce.
    random::ScopedSource fixed([](std::span<std::uint8_t> out) {
        const auto nonce = vector_nonce();
        std::memcpy(out.data(), nonce.data(), out.size());
        return out.size() == nonce.size();
    });
    auto sealed = encrypt(vector_key(), bytes_of(sunscreen));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->nonce, vector_nonce());
    // The output is 16 bytes longer than the input because the Poly1305 tag is appended.
    ASSERT_EQ(sealed->ct.size(), sunscreen.size() + 16);
    // Ciphertext as in the draft; the tag over empty associated data computed independently
    // (OpenSSL ChaCha20-Poly1305 under the HChaCha20 subkey).
    EXPECT_EQ(to_hex(sealed->ct),
              std::string(vector_ciphertext) + "f7e62efbf45089db18f9c8a3f0e41e5f");
}

TEST(XChaCha20Poly1305, InPlaceSealingGivesTheSameBytesWhereThePlaintextWas) {
    random::ScopedSource fixed([](std::span<std::uint8_t> out) {
        const auto nonce = vector_nonce();
        std::memcpy(out.data(), nonce.data(), out.size());
        return out.size() == nonce.size();
    });
    std::vector<std::uint8_t> buffer(sunscreen.begin(), sunscreen.end());
    buffer.resize(sunscreen.size() + 16);
    // The same address after sealing shows that the buffer was neither reallocated nor replaced.
    const auto* const where = buffer.data();
    auto nonce = encrypt_in_place(vector_key(), buffer);
    ASSERT_TRUE(nonce.has_value());
    EXPECT_EQ(*nonce, vector_nonce());
    EXPECT_EQ(buffer.data(), where);
    EXPECT_EQ(to_hex(buffer), std::string(vector_ciphertext) + "f7e62efbf45089db18f9c8a3f0e41e5f");
}

TEST(XChaCha20Poly1305, FailedInPlaceSealingLeavesTheBufferAsItWas) {
    const std::vector<std::uint8_t> key(32, 9);
    // Each case makes encrypt_in_place fail for a different reason: a short key, a buffer smaller
    // than the 16-byte tag, or a random source that refuses.
    const struct {
        const char* name;
        std::vector<std::uint8_t> key;
        std::size_t buffer_size;
        bool random_works;
    } cases[] = {
        {"key of 31 bytes", {key.begin(), key.end() - 1}, 40, true},
        {"no room for the tag", key, 15, true},
        {"no random source", key, 40, false},
    };
    for (const auto& c : cases) {
        random::ScopedSource source([&](std::span<std::uint8_t> out) {
            // The source forwards to the system source only when the case allows it.
            return c.random_works && random::system_source(out);
        });
        std::vector<std::uint8_t> buffer(c.buffer_size, 0x41);
        const auto before = buffer;
        EXPECT_FALSE(encrypt_in_place(c.key, buffer).has_value()) << c.name;
        // A failure must leave the plaintext untouched rather than partly sealed.
        EXPECT_EQ(buffer, before) << c.name;
    }
}

TEST(XChaCha20Poly1305, RoundTripsEverySize) {
    const std::vector<std::uint8_t> key(32, 9);
    // The sizes cover empty input, values around the 16-byte Poly1305 block, and 4096.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4096u}) {
        std::vector<std::uint8_t> plain(size);
        for (std::size_t i = 0; i < size; ++i)
            plain[i] = static_cast<std::uint8_t>(i * 31);
        auto sealed = encrypt(key, plain);
        ASSERT_TRUE(sealed.has_value());
        ASSERT_EQ(sealed->nonce.size(), 24u);
        ASSERT_EQ(sealed->ct.size(), size + 16);
        auto opened = decrypt(key, sealed->nonce, sealed->ct);
        ASSERT_TRUE(opened.has_value()) << size;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->data(),
                               opened->data() + opened->size()));
        EXPECT_EQ(opened->size(), size);
        std::vector<std::uint8_t> buffer = sealed->ct;
        // In-place opening leaves the plaintext at the front of the buffer, so only the first size
        // bytes are compared.
        ASSERT_TRUE(decrypt_in_place(key, sealed->nonce, buffer).has_value()) << size;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin())) << size;
    }
}

TEST(XChaCha20Poly1305, SealingTwiceGivesDifferentNonceAndCiphertext) {
    const std::vector<std::uint8_t> key(32, 9);
    auto first = encrypt(key, bytes_of("same text"));
    auto second = encrypt(key, bytes_of("same text"));
    ASSERT_TRUE(first && second);
    // The random source supplies a different nonce each time, so the same text under the same key
    // seals differently.
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ct, second->ct);
}

TEST(XChaCha20Poly1305, DecryptRefusesEveryFault) {
    const std::vector<std::uint8_t> key(32, 9);
    auto sealed = encrypt(key, bytes_of("secret"));
    ASSERT_TRUE(sealed.has_value());
    const auto& nonce = sealed->nonce;
    const auto& ct = sealed->ct;

    // The lambda takes the vector by value, so each case flips a bit in its own copy.
    auto flipped = [](std::vector<std::uint8_t> bytes, std::size_t at) {
        bytes[at] ^= 0x01;
        return bytes;
    };
    std::vector<std::uint8_t> long_nonce = nonce;
    long_nonce.push_back(0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> key, nonce, ct;
    };
    // Length faults and single-bit flips in any input must all give the same error, so the caller
    // cannot tell which part was wrong.
    const std::vector<Case> cases = {
        {"nonce of 23 bytes", key, {nonce.begin(), nonce.end() - 1}, ct},
        {"nonce of 25 bytes", key, long_nonce, ct},
        {"empty nonce", key, {}, ct},
        {"ct of 15 bytes", key, nonce, {ct.begin(), ct.begin() + 15}},
        {"empty ct", key, nonce, {}},
        {"ciphertext byte changed", key, nonce, flipped(ct, 0)},
        {"tag byte changed", key, nonce, flipped(ct, ct.size() - 1)},
        {"nonce byte changed", key, flipped(nonce, 5), ct},
        {"other key", flipped(key, 0), nonce, ct},
        {"key of 31 bytes", {key.begin(), key.end() - 1}, nonce, ct},
    };
    for (const auto& c : cases) {
        auto opened = decrypt(c.key, c.nonce, c.ct);
        ASSERT_FALSE(opened.has_value()) << c.name;
        // The in-place form is held to the same rule with the same inputs.
        EXPECT_EQ(opened.error(), VaultError::wrong_password_or_corrupt()) << c.name;
        std::vector<std::uint8_t> buffer = c.ct;
        auto opened_in_place = decrypt_in_place(c.key, c.nonce, buffer);
        ASSERT_FALSE(opened_in_place.has_value()) << c.name;
        EXPECT_EQ(opened_in_place.error(), VaultError::wrong_password_or_corrupt()) << c.name;
    }
}

TEST(XChaCha20Poly1305, EncryptWithoutRandomSourceFails) {
    // This source always fails, so no nonce can be drawn and encryption must stop with
    // random_unavailable.
    random::ScopedSource failing([](std::span<std::uint8_t>) { return false; });
    auto sealed = encrypt(std::vector<std::uint8_t>(32, 9), bytes_of("secret"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), VaultError::random_unavailable());
}

TEST(SecretBytes, MoveLeavesSourceEmptyAndWipeReleases) {
    auto secret = SecretBytes::copy_of(bytes_of("key material"));
    // Moving transfers the bytes and leaves the source empty. Move-assigning over a 4-byte secret
    // replaces its contents, and wipe leaves the secret empty.
    SecretBytes moved = std::move(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.as_text(), "key material");
    SecretBytes other(4);
    other = std::move(moved);
    EXPECT_EQ(other.as_text(), "key material");
    other.wipe();
    EXPECT_TRUE(other.empty());
}

}  // namespace
}  // namespace selkwarden_core::crypto
