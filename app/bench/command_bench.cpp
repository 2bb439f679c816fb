// The commands as the page calls them: name plus JSON argument text, result as JSON text.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app_services.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "selkwarden_core/vault.hpp"
#include "vault_commands.hpp"

namespace {

using selkwarden::AppServices;
using selkwarden::AppState;
using Json = nlohmann::ordered_json;

// An open vault of `count` entries in a temporary data directory, already written once.
class BenchApp {
public:
    // mkdtemp replaces the trailing X's of the pattern in place inside the string's buffer, which
    // makes a new unique directory each run; if that fails the benchmark aborts. The services
    // built here always report the same time, so entry times and TOTP codes repeat from run to
    // run.
    explicit BenchApp(int count) {
        std::string pattern = std::filesystem::temp_directory_path() / "selkwarden-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        directory_ = pattern;
        app_ = std::make_unique<AppServices>(
            [this]() -> std::expected<std::filesystem::path, std::string> { return directory_; },
            [] { return std::uint64_t{1'700'000'059}; },
            selkwarden_files::PosixFileSystem::instance());

        // Every entry is added with the same timestamp, and any failure aborts so that a run never
        // measures a vault of the wrong size. persist writes the vault file once before the vault
        // is moved into the state as the open vault.
        auto vault = selkwarden_core::vault::Vault::create("bench password", {8, 1, 1});
        for (int i = 0; i < count; ++i) {
            if (!vault->add_item(make_item(i), 1'700'000'000))
                std::abort();
        }
        if (!selkwarden::persist(*app_, *vault))
            std::abort();
        *state_.lock_open_vault() = std::move(*vault);
    }
    // Removes the whole temporary directory, including the vault file, when the benchmark object
    // goes away.
    ~BenchApp() { std::filesystem::remove_all(directory_); }

    // Runs a command the way the page does, with a name, JSON argument text and a Json payload,
    // through call_command. The answer is either the result as JSON text or the error text.
    selkwarden::CommandAnswer call(const std::string& name, const std::string& arguments) {
        return selkwarden::call_command(*app_, state_, {name, arguments, shell::Payload::Json});
    }

    // Builds entry i the same way on every run: the id is "id-i", every third title starts with
    // "Konto ", and the title's number is (i*7919) mod 100000. For example, i=500 gives "account
    // 59500". Every 17th entry is a favorite.
    static selkwarden_core::model::Item make_item(int i) {
        selkwarden_core::model::Item item;
        item.id = "id-" + std::to_string(i);
        item.title = (i % 3 == 0 ? "Konto " : "account ") + std::to_string((i * 7919) % 100'000);
        item.favorite = i % 17 == 0;
        selkwarden_core::model::LoginData login;
        login.username = "user" + std::to_string(i);
        login.email = "user" + std::to_string(i) + "@example.org";
        login.password = "p4ssw0rd-" + std::to_string(i * 31) + "-xxxxxxxx";
        login.url = "https://example.org/login/" + std::to_string(i);
        item.login = std::move(login);
        // Every fifth entry gets a TOTP secret. 500 is a multiple of 5, so id-500 has one, and
        // BM_TotpCode depends on that.
        if (i % 5 == 0) {
            selkwarden_core::model::TotpData totp;
            totp.secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
            totp.issuer = "Example";
            item.totp = std::move(totp);
        }
        return item;
    }

private:
    std::filesystem::path directory_;
    std::unique_ptr<AppServices> app_;
    AppState state_;
};

// A failed command marks the run with its error text instead of aborting. DoNotOptimize keeps the
// answer from being discarded.
void BM_ListItems(benchmark::State& state) {
    BenchApp app(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto answer = app.call("list_items", "{}");
        if (!answer)
            state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_ListItems)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Updating one entry: the vault keeps its size; includes serializing, sealing and the
// durable write of the whole file.
void BM_SaveItem(benchmark::State& state) {
    BenchApp app(static_cast<int>(state.range(0)));
    // Entry 42 is written as its record JSON and wrapped as {"item": ...}. id-42 already exists at
    // both sizes, so each save overwrites that entry.
    Json item = Json::parse(selkwarden_record::write(BenchApp::make_item(42)));
    const std::string arguments = Json{{"item", item}}.dump();
    for (auto _ : state) {
        auto answer = app.call("save_item", arguments);
        if (!answer)
            state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
// UseRealTime reports wall-clock time, which includes time spent blocked in the file write that
// CPU time would leave out.
BENCHMARK(BM_SaveItem)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TotpCode(benchmark::State& state) {
    BenchApp app(1'000);
    for (auto _ : state) {
        // The fixed clock makes every iteration compute the same code for the same entry.
        auto answer = app.call("totp_code", R"({"id":"id-500"})");
        if (!answer)
            state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_TotpCode)->Unit(benchmark::kMicrosecond);

}  // namespace
