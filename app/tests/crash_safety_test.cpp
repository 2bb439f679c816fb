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

#include "entry_commands.hpp"
#include "selkwarden_core/vault.hpp"
#include "selkwarden_files/replace_file.hpp"
#include "test_support.hpp"
#include "vault_commands.hpp"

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

// The highest save number in a vault: every save writes its number into one of a fixed set
// of entries, so the file keeps its size while the saves go on.
std::uint64_t last_save_in(const selkwarden_core::vault::Vault& vault) {
    std::uint64_t last = 0;
    for (const auto& item : vault.data().items)
        last = std::max<std::uint64_t>(last, std::stoull(item.title));
    return last;
}

// The child's whole life: unlock, then save until killed, writing each save's number to
// `report` once the save returned.
[[noreturn]] void save_until_killed(const std::filesystem::path& directory, const char* password,
                                    int report) {
    AppServices app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return directory; },
        [] { return std::uint64_t{1'700'000'000}; }, selkwarden_files::PosixFileSystem::instance());
    AppState state;
    if (!unlock_vault(app, state, SecretText(password)))
        ::_exit(3);
    std::uint64_t number = last_save_in(state.lock_open_vault()->value());
    for (;;) {
        ++number;
        selkwarden_core::model::Item item;
        item.id = "slot-" + std::to_string(number % 16);
        item.kind = selkwarden_core::model::ItemKind::Note;
        item.title = std::to_string(number);
        item.note = std::string(1000, 'n');
        if (!save_item(app, state, std::move(item)))
            ::_exit(4);
        std::string line = std::to_string(number) + "\n";
        if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(5);
    }
}

// A forked copy of this single-threaded process, so a round costs no program start.
Child start_save_loop(const std::filesystem::path& directory, const char* password) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        save_until_killed(directory, password, pipe_ends[1]);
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
        last = std::stoull(line);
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
        ASSERT_TRUE(vault) << "round " << round << ": " << vault.error().display_text();
        const std::size_t stored = last_save_in(*vault);
        // The save that was under way when the kill came may or may not have landed.
        ASSERT_TRUE(stored == reported || stored == reported + 1)
            << "round " << round << ": reported " << reported << ", stored " << stored;
        saved = stored;

        std::size_t others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            if (entry.path() == vault_file)
                continue;
            ASSERT_EQ(entry.path(), selkwarden_files::temporary_path_for(vault_file));
            ++others;
            ++mid_write_kills;
        }
        ASSERT_LE(others, 1u);
    }
    std::cout << total << " rounds, " << saved << " saves, " << mid_write_kills
              << " kills left a temporary file\n";
}

}  // namespace
}  // namespace selkwarden
