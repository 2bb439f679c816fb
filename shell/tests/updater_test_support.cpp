#include "updater_test_support.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace updater_test {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Checked after the write, so a file that could not be opened also throws, because the stream
    // is already failed.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    write_file(path, bytes_of(text));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The char pointers point into argv's strings and stay valid only while argv lives.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // minisign may prompt; give it no terminal input and keep its chatter out of test logs.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. Standard error
    // is not redirected.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // Ending by a signal counts as not run and gives -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string base64_of_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    // The encoded length includes the terminating NUL: 3 bytes encode to 4 characters plus 1,
    // which is 5.
    std::string out(sodium_base64_ENCODED_LEN(content.size(), sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(out.data(), out.size(),
                      reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

KeyPair make_keypair(const std::filesystem::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -W generates the key without a password, so signing needs no input.
    if (run({MINISIGN_EXECUTABLE, "-G", "-f", "-W", "-p", k.public_key_file.string(), "-s",
             k.secret_key_file.string()}) != 0)
        throw std::runtime_error("minisign -G failed");
    k.configured = base64_of_file(k.public_key_file);
    return k;
}

std::string sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                 SignatureFormat format, const std::string& trusted_comment) {
    auto sig = file.string() + ".minisig";
    std::vector<std::string> argv{
        MINISIGN_EXECUTABLE, "-S", "-s", secret_key.string(), "-m", file.string(), "-x", sig, "-t",
        trusted_comment};
    // -l asks minisign for the legacy, unhashed signature format.
    if (format == SignatureFormat::Legacy)
        argv.push_back("-l");
    if (run(argv) != 0)
        throw std::runtime_error("minisign -S failed");
    return read_file(sig);
}

}  // namespace updater_test
