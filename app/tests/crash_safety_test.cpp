// Kills a child at random moments while it saves entries in a loop; after every kill the vault
// file must open with its password and hold one of the last two saved states.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "atomic_file.hpp"
#include "selkwarden_core/vault.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using testing::TemporaryDirectory;

int rounds() {
    const char* configured = std::getenv("SELKWARDEN_CRASH_ROUNDS");
    return configured ? std::atoi(configured) : 200;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct Child {
    pid_t pid;
    int output;
};

Child start_save_loop(const std::filesystem::path& directory, const char* password) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        ::execl(SAVE_LOOP_PATH, SAVE_LOOP_PATH, directory.c_str(), password, nullptr);
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    return {pid, pipe_ends[0]};
}

// Reads until the child has reported its first save, so that every kill lands in the loop.
void wait_for_first_save(int output, std::string& received) {
    char buffer[4096];
    while (received.find('\n') == std::string::npos) {
        ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// The last count the child reported.
std::size_t last_reported(int output, std::string& received) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(output);
    std::size_t last = 0;
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);)
        last = std::stoul(line);
    return last;
}

TEST(CrashSafetyTest, KilledWhileSavingLeavesOneOfTheLastTwoStates) {
    constexpr const char* password = "crash test password";
    TemporaryDirectory directory;
    const auto vault_file = directory.path() / "vault.kelvra";
    std::ofstream(vault_file, std::ios::binary) << testing::cheap_vault_text(password);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 3'000);
    std::size_t saved = 0;
    int mid_write_kills = 0;
    const int total = rounds();
    for (int round = 0; round < total; ++round) {
        Child child = start_save_loop(directory.path(), password);
        std::string received;
        wait_for_first_save(child.output, received);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself";
        const std::size_t reported = last_reported(child.output, received);
        ASSERT_GT(reported, saved) << "round " << round << ": the child saved nothing";

        auto vault = selkwarden_core::vault::Vault::unlock(slurp(vault_file), password);
        ASSERT_TRUE(vault) << "round " << round << ": " << vault.error().fmt();
        const std::size_t stored = vault->data().items.size();
        // The save that was under way when the kill came may or may not have landed.
        ASSERT_TRUE(stored == reported || stored == reported + 1)
            << "round " << round << ": reported " << reported << ", stored " << stored;
        saved = stored;

        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            if (entry.path() == vault_file)
                continue;
            ASSERT_EQ(entry.path(), temporary_path_for(vault_file));
            ++others;
            ++mid_write_kills;
        }
        ASSERT_LE(others, 1u);
    }
    std::cout << total << " rounds, " << saved << " entries saved, " << mid_write_kills
              << " kills left a temporary file\n";
}

}  // namespace
}  // namespace selkwarden
