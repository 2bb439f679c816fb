/*
 * Checks minisign signatures with libsodium. The configured key and the signature file are parsed
 * and matched before any package byte is read. A BLAKE2b-512 digest of the content is then checked
 * against the Ed25519 signature, and the global signature is checked over the signature followed
 * by the trusted comment. verify_minisign hashes a buffer in one call and verify_minisign_file
 * hashes an open descriptor in 64 KiB reads; both share read_signature and verify_digest, so their
 * checks and error texts match.
 */
#include "minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "selkwarden_try/try.hpp"

namespace shell::updater {

namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Holds the key file's decoded second line after its two algorithm bytes: the 8-byte key id, then
// the Ed25519 public key.
struct PublicKey {
    std::array<std::uint8_t, key_id_size> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// Holds line two split into algorithm, key id and signature, line three without its prefix, and
// line four decoded.
struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, key_id_size> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Strict padded standard base64; any other character, or trailing text, is refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Every 4 characters decode to at most 3 bytes, and 3 spare bytes are added; for example, 56
    // characters get a 45-byte buffer, which is shrunk to the decoded length below.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // `end` must reach the last character, so decoding that stops early at an unusable character
    // is refused rather than truncated.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// Splits on "\n", dropping a "\r" before it and blank lines at the end.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    // Only trailing blank lines are dropped; an empty line inside still counts and makes the exact
    // line-count checks fail.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::optional<PublicKey> parse_public_key(std::string_view configured) {
    auto file = decode_base64(configured);
    if (!file)
        return std::nullopt;
    auto lines =
        split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // The configured value decodes to a whole key file of exactly two lines: an untrusted comment,
    // then the base64 of 42 bytes ("Ed", 8-byte id, 32-byte key).
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::nullopt;
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' ||
        (*raw)[1] != 'd')
        return std::nullopt;
    PublicKey pk;
    std::copy_n(raw->begin() + 2, key_id_size, pk.key_id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, pk.key.size(), pk.key.begin());
    return pk;
}

std::optional<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    // A signature file has exactly four lines: untrusted comment, base64 of 74 bytes (algorithm,
    // id, 64-byte signature), trusted comment, and base64 of the 64-byte global signature.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return std::nullopt;
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!sig || sig->size() != 2 + key_id_size + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return std::nullopt;
    Signature s;
    std::copy_n(sig->begin(), 2, s.algorithm.begin());
    std::copy_n(sig->begin() + 2, key_id_size, s.key_id.begin());
    std::copy_n(sig->begin() + 2 + key_id_size, crypto_sign_BYTES, s.signature.begin());
    std::copy_n(global->begin(), crypto_sign_BYTES, s.global_signature.begin());
    s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    return s;
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;  // BLAKE2b-512

struct Checked {
    PublicKey key;
    Signature signature;
};

// Everything that can be refused without reading the package.
std::expected<Checked, std::string> read_signature(std::string_view signature_file,
                                                   std::string_view public_key) {
    // sodium_init may run on every call; only a negative result is a failure.
    if (sodium_init() < 0)
        return std::unexpected("libsodium could not be initialised");
    auto pk = parse_public_key(public_key);
    if (!pk)
        return std::unexpected("the configured update public key is not a minisign public key");
    auto sig = parse_signature(signature_file);
    if (!sig)
        return std::unexpected("the package signature is not a minisign signature file");
    // "Ed" signs the raw content and is refused with its own text; only "ED", which signs the
    // BLAKE2b-512 digest, goes on.
    if (sig->algorithm[0] == 'E' && sig->algorithm[1] == 'd')
        return std::unexpected("the package signature uses the legacy unhashed format");
    if (sig->algorithm[0] != 'E' || sig->algorithm[1] != 'D')
        return std::unexpected("the package signature uses an unknown algorithm");
    if (sig->key_id != pk->key_id)
        return std::unexpected("the package was signed with a different key");
    return Checked{*pk, std::move(*sig)};
}

std::expected<void, std::string> verify_digest(const Checked& checked, const Digest& digest) {
    const auto& [pk, sig] = checked;
    // The signature covers the 64-byte digest, not the content itself.
    if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                    pk.key.data()) != 0)
        return std::unexpected("the package signature does not match the package");

    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), pk.key.data()) != 0)
        return std::unexpected("the trusted comment of the package signature is not signed");
    return {};
}

}  // namespace

std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 std::string_view signature_file,
                                                 std::string_view public_key) {
    const Checked checked = SELKWARDEN_TRY(read_signature(signature_file, public_key));
    Digest digest{};
    // An unkeyed 64-byte hash, the same as the streaming path uses, so both verify the same digest
    // for the same bytes.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return verify_digest(checked, digest);
}

std::expected<void, std::string> verify_minisign_file(int fd, std::string_view signature_file,
                                                      std::string_view public_key) {
    const Checked checked = SELKWARDEN_TRY(read_signature(signature_file, public_key));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(1 << 16);
    // pread at an explicit offset starts at byte 0 whatever the descriptor's position is, and
    // leaves that position unchanged; EINTR retries the same offset, and a zero-length read ends
    // the loop.
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string("reading the package failed: ") +
                                   std::strerror(errno));
        }
        if (n == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), std::size_t(n));
        offset += n;
    }
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verify_digest(checked, digest);
}

}  // namespace shell::updater
