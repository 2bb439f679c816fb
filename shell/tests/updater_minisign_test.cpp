/*
 * Tests verify_minisign and verify_minisign_file against keys and signatures made by the minisign
 * program through the support helpers. fixture() builds two key pairs, one package and three
 * signatures once per process and hands every test the same object; tests that need other data
 * write extra files into its directory or into one of their own. Refusals are checked in two
 * steps: the result must be false, and only then is its error text searched for an expected
 * phrase.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "minisign.hpp"
#include "updater_test_support.hpp"

using shell::updater::verify_minisign;
using testing::HasSubstr;
using namespace updater_test;

namespace {

// Keys and signatures made once by Debian's minisign.
struct Signed {
    // Owns the directory that holds the key files and the package, so they last as long as the
    // static fixture.
    std::unique_ptr<TemporaryDirectory> dir;
    KeyPair signer;
    KeyPair other;
    std::vector<std::uint8_t> package;
    std::string signature;         // prehashed, by signer
    std::string legacy_signature;  // legacy format, by signer
    std::string other_signature;   // prehashed, by other
};

const Signed& fixture() {
    // A function-local static is initialised on the first call only; every later call returns the
    // same object.
    static const Signed s = [] {
        Signed s;
        s.dir = std::make_unique<TemporaryDirectory>();
        s.signer = make_keypair(s.dir->path(), "signer");
        s.other = make_keypair(s.dir->path(), "other");
        s.package = bytes_of(
            "\x7f"
            "ELF pretend executable\n");
        write_file(*s.dir / "package", s.package);
        s.signature = sign(s.signer.secret_key_file, *s.dir / "package");
        s.legacy_signature =
            sign(s.signer.secret_key_file, *s.dir / "package", SignatureFormat::Legacy);
        s.other_signature = sign(s.other.secret_key_file, *s.dir / "package");
        return s;
    }();
    return s;
}

// Splits at '\n' and drops the separators; '\r' stays in the line. "a\nb\n" and "a\nb" both give
// {"a", "b"}, and "" gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        // With no newline left, nl is npos; substr clamps the count to the rest of the text, and
        // start jumps to the end to stop the loop.
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

// Throws std::out_of_range for an index past the last line. Every line gets a trailing '\n', so a
// text without a final newline gains one.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
    auto lines = lines_of(text);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

}  // namespace

TEST(UpdaterMinisign, AcceptsAPrehashedSignatureOfTheConfiguredKey) {
    const auto& f = fixture();
    EXPECT_TRUE(verify_minisign(f.package, f.signature, f.signer.configured));
}

TEST(UpdaterMinisign, AcceptsCrLfLineEndings) {
    const auto& f = fixture();
    std::string crlf;
    // Every '\n' becomes "\r\n", including the one that ends the last line.
    for (char c : f.signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_minisign(f.package, crlf, f.signer.configured));
}

TEST(UpdaterMinisign, AcceptsAnEmptyPackage) {
    const auto& f = fixture();
    write_file(*f.dir / "empty", std::string());
    auto sig = sign(f.signer.secret_key_file, *f.dir / "empty");
    EXPECT_TRUE(verify_minisign({}, sig, f.signer.configured));
}

TEST(UpdaterMinisign, RefusesWhatDoesNotVerify) {
    const auto& f = fixture();
    auto tampered = f.package;
    // Flips the lowest bit of the last byte; the length stays the same.
    tampered.back() ^= 0x01;
    auto longer = f.package;
    longer.push_back('x');

    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::string signature;
        const char* error;
    } cases[] = {
        {"changed byte", tampered, f.signature, "does not match the package"},
        {"appended byte", longer, f.signature, "does not match the package"},
        {"other key", f.package, f.other_signature, "signed with a different key"},
        {"legacy format", f.package, f.legacy_signature, "legacy unhashed format"},
        {"changed trusted comment", f.package,
         replace_line(f.signature, 2, "trusted comment: selkwarden test package 9.9.9"),
         "trusted comment"},
        {"global signature of another signature", f.package,
         replace_line(f.signature, 3, lines_of(f.other_signature).at(3)), "trusted comment"},
    };
    // In the last two cases the package signature line is untouched and still valid, so the
    // refusal has to come from the global signature over the trusted comment, which the replaced
    // line no longer matches.
    for (const auto& c : cases) {
        auto result = verify_minisign(c.data, c.signature, f.signer.configured);
        // ASSERT rather than EXPECT, because error() may not be called on a result that holds a
        // value. A failure here ends the whole test, so later cases go unchecked.
        ASSERT_FALSE(result) << c.name;
        EXPECT_THAT(result.error(), HasSubstr(c.error)) << c.name;
    }
}

TEST(UpdaterMinisign, RefusesMalformedSignatureFiles) {
    const auto& f = fixture();
    // The cases cover an empty file, too few lines, too many lines, a bad or short signature line,
    // a wrong comment marker on the first or third line, and a short global signature line. All
    // are expected to fail with the same phrase.
    const std::string cases[] = {
        "",
        "untrusted comment: only one line\n",
        replace_line(f.signature, 1, "not base64!"),
        replace_line(f.signature, 1, "RWQ="),  // too short
        replace_line(f.signature, 2, "untrusted comment: not the trusted line"),
        replace_line(f.signature, 0, "comment: without the marker"),
        f.signature + "one line too many\n",
        replace_line(f.signature, 3, "AAAA"),
    };
    for (const auto& sig : cases) {
        auto result = verify_minisign(f.package, sig, f.signer.configured);
        ASSERT_FALSE(result) << sig;
        EXPECT_THAT(result.error(), HasSubstr("not a minisign signature file")) << sig;
    }
}

TEST(UpdaterMinisign, RefusesMalformedPublicKeys) {
    const auto& f = fixture();
    // The key line alone, as `minisign -P` takes it, is not the configured form.
    auto key_file = read_file(f.signer.public_key_file);
    // Drops the first line. If there were no newline, npos + 1 would wrap to 0 and keep the whole
    // text.
    auto key_line = key_file.substr(key_file.find('\n') + 1);
    // Strips trailing newlines. If the text were only newlines, npos + 1 would wrap to 0 and erase
    // all of it.
    key_line.erase(key_line.find_last_not_of('\n') + 1);
    const std::string cases[] = {
        "",
        key_line,
        "bm90IGEga2V5IGZpbGU=",  // "not a key file"
        // A value of the right length that decodes to no key file.
        "Zq8Lm3TxPw7Rk2NvHs5Jd9FbXc4Gy6UtAe1Oi0QlMz8Kr3WnBv7Sp2EhJf5Dt9CuLy4Xo6RaNi1Gk0PeWm8Hq3Zs"
        "Tb7Fv2JuCx5Ld9KoEp4Ry6IaUn1Mw0SgOh8Vc3YjDk7Tz2BqGl5Xf9HmRs4Pn6Kd",
        f.signer.configured + "=",
    };
    for (const auto& key : cases) {
        auto result = verify_minisign(f.package, f.signature, key);
        ASSERT_FALSE(result) << key;
        EXPECT_THAT(result.error(), HasSubstr("not a minisign public key")) << key;
    }
}

TEST(UpdaterMinisign, VerifiesAFileReadInPiecesLikeTheWholeBytes) {
    const auto& s = fixture();
    TemporaryDirectory dir;
    // Longer than one read, and not a multiple of it.
    std::vector<std::uint8_t> big(3 * 65536 + 123);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7 + 1);
    write_file(dir / "big", big);
    const std::string signature = sign(s.signer.secret_key_file, dir / "big");
    auto check = [&](const std::vector<std::uint8_t>& bytes) {
        write_file(dir / "candidate", bytes);
        // The descriptor is not checked here, and it is closed after the call.
        int fd = ::open((dir / "candidate").c_str(), O_RDONLY | O_CLOEXEC);
        auto result = shell::updater::verify_minisign_file(fd, signature, s.signer.configured);
        ::close(fd);
        return result;
    };
    EXPECT_TRUE(check(big));
    EXPECT_TRUE(verify_minisign(big, signature, s.signer.configured));
    // Flips the first byte, byte 65536 and the last byte, which lies in the final partial 123-byte
    // stretch.
    for (std::size_t at : {std::size_t{0}, std::size_t{65536}, big.size() - 1}) {
        auto changed = big;
        changed[at] ^= 1;
        auto result = check(changed);
        ASSERT_FALSE(result) << at;
        EXPECT_EQ(result.error(), "the package signature does not match the package");
    }
    auto shorter = big;
    shorter.pop_back();
    // Only the refusal is checked here, not the error text.
    EXPECT_FALSE(check(shorter));
}
