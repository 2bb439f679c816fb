#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temporary_directory.hpp"

// Helpers for the updater's tests: a temporary directory (the one of every test that reaches
// files), whole-file I/O, and Debian's minisign as the independent signer.

namespace updater_test {

using selkwarden_files::testing::TemporaryDirectory;

std::vector<std::uint8_t> bytes_of(const std::string& text);
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Runs a program with arguments (no shell); returns its exit status, -1 if it did not run.
int run(const std::vector<std::string>& argv);

struct KeyPair {
    std::filesystem::path public_key_file;
    std::filesystem::path secret_key_file;
    std::string configured;  // base64 of the public key file, as the settings hold it
};

KeyPair make_keypair(const std::filesystem::path& dir, const std::string& name);
// base64 of a whole file (the configured form of a public key file).
std::string base64_of_file(const std::filesystem::path& path);

enum class SignatureFormat { Prehashed, Legacy };

// Signs `file` with minisign and returns the .minisig file's text.
std::string sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                 SignatureFormat format = SignatureFormat::Prehashed,
                 const std::string& trusted_comment = "selkwarden test package");

}  // namespace updater_test
