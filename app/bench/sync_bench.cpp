// sync_now of a 10,000-entry vault that merges against a vault service on the loopback
// interface, against one Vault::unlock plus one serialize of the same vault in the same run.
// Reported as the counter "ratio" (goal: at most 1.5).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app_services.hpp"
#include "app_state.hpp"
#include "curl_transport.hpp"
#include "selkwarden_core/vault.hpp"
#include "session_file.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "sync_commands.hpp"
#include "sync_records.hpp"
#include "sync_services.hpp"

namespace {

using selkwarden_core::vault::Vault;
using Json = nlohmann::json;
// The same password seals the service's copy, unlocks the local copy and is stored as the app
// state's master password for sync_now.
constexpr const char* kPassword = "bench password";
constexpr int kEntries = 10'000;

// Every id is built twice: at time 1000 for the service's copy, and at time 2000 for the even ids
// of the local copy.
selkwarden_core::model::Item make_item(int i, std::int64_t at) {
    selkwarden_core::model::Item item;
    item.id = "entry-" + std::to_string(i);
    item.kind = selkwarden_core::model::ItemKind::Login;
    item.title = "Konto " + std::to_string(i);
    item.login = selkwarden_core::model::LoginData{};
    item.login->username = "user" + std::to_string(i) + "@example.org";
    item.login->password = "pw-" + std::to_string(i * 7919) + "-xyz";
    item.login->url = "https://site" + std::to_string(i) + ".example";
    item.updated_at = at;
    return item;
}

// The vault service in one thread: meta, download, upload; one connection per request.
class LoopbackService {
public:
    // The address is zeroed, so port 0 lets the kernel choose a free port, and getsockname reads
    // the chosen port back into port_. The serving thread starts only after the socket is
    // listening.
    LoopbackService() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0)
            std::abort();
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the socket is shut down and closed, so the accept loop sees it once
    // accept4 returns. join then waits for any request that is still being handled.
    ~LoopbackService() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/vault"; }
    // Under the lock, puts back the blob and revision the service serves. The benchmark calls this
    // before each timed sync so that each iteration undoes the previous iteration's upload.
    void store(std::string blob, std::uint64_t revision) {
        std::lock_guard lock(mutex_);
        blob_ = std::move(blob);
        revision_ = revision;
    }

private:
    // Handles one request per connection, one at a time on this thread. A failed accept4 simply
    // loops again.
    void serve() {
        while (!stop_) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            handle(client);
            ::close(client);
        }
    }
    // Reads until the header end "\r\n\r\n", then keeps reading until header_end + 4 +
    // Content-Length bytes have arrived. For example, headers ending at offset 120 with a length
    // of 50 wait for 174 bytes. A closed or failing connection ends the request without any
    // answer.
    void handle(int client) {
        std::string request;
        char buffer[65536];
        std::size_t header_end = std::string::npos;
        while (header_end == std::string::npos) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
            header_end = request.find("\r\n\r\n");
        }
        std::size_t length = 0;
        // Only this exact spelling of the header, found before the header end, counts; the number
        // starts 16 characters after it. Without it the length is 0 and nothing past the headers
        // is read.
        if (auto at = request.find("Content-Length: "); at != std::string::npos && at < header_end)
            length = std::stoul(request.substr(at + 16));
        while (request.size() < header_end + 4 + length) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::string body;
        {
            std::lock_guard lock(mutex_);
            // Routes by request prefix. meta reports the stored revision, and blob returns the
            // blob as a JSON string together with its revision. Any other request is taken as an
            // upload: its body must read as a BlobPutReq or the process aborts.
            if (request.starts_with("GET /vault/v1/meta")) {
                body = Json{{"exists", true}, {"revision", revision_}}.dump();
            } else if (request.starts_with("GET /vault/v1/blob")) {
                body = R"({"blob":)" + selkwarden_record::write(blob_) + R"(,"revision":)" +
                       std::to_string(revision_) + "}";
            } else {
                auto put = selkwarden_record::read_text<selkwarden::sync::BlobPutReq>(
                    std::string_view(request).substr(header_end + 4));
                if (!put)
                    std::abort();
                blob_ = std::move(put->blob);
                // The upload's answer carries the raised revision; after store(..., 7), the first
                // upload answers 8.
                body = Json{{"revision", ++revision_}}.dump();
            }
        }
        // "Connection: close" matches the socket being closed after each answer, so the client
        // needs a new connection for each request.
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // send may write only part of the answer, so the loop resends the rest. MSG_NOSIGNAL turns
        // a client that has gone away into an error return instead of SIGPIPE, and the rest of the
        // answer is then dropped.
        std::string_view rest = answer;
        while (!rest.empty()) {
            ssize_t sent = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string blob_;
    std::uint64_t revision_ = 0;
};

// A shell with no window: it provides a run time for tasks, and it refuses to open a URL with a
// fixed error text.
class BenchShell final : public shell::AppHandle {
public:
    shell::Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view) override {
        return std::unexpected("no browser in benchmarks");
    }

private:
    shell::Runtime runtime_{2};
};

// Seconds elapsed on the monotonic clock, as a double.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SyncNowAgainstUnlockAndSerialize(benchmark::State& state) {
    std::string pattern = std::filesystem::temp_directory_path() / "selkwarden-sync-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    std::filesystem::path directory = pattern;
    selkwarden::AppServices app(
        [&]() -> std::expected<std::filesystem::path, std::string> { return directory; },
        [] { return std::uint64_t{1'700'000'000}; }, selkwarden_files::PosixFileSystem::instance());
    BenchShell shell;
    app.attach_shell(shell);
    LoopbackService service;
    auto services = std::make_shared<selkwarden::sync::Services>();
    services->endpoints = {"https://id.invalid", service.base()};
    services->transport = std::make_shared<selkwarden::sync::CurlTransport>(
        selkwarden::sync::CurlTransport::Schemes::AlsoPlainHttp);
    app.set_sync_services(services);
    selkwarden::sync::Session session{"bench", "Bench", "token", "", INT64_MAX, 0};
    if (!selkwarden::sync::store_signed_in(app, session))
        std::abort();

    // The service's copy and the local one share every entry; the local half is newer.
    auto remote = Vault::create(kPassword);
    for (int i = 0; i < kEntries; ++i)
        (void)remote->add_item(make_item(i, 1000), 1000);
    // The service serves this sealed text every iteration, and the baseline unlocks the same text,
    // so both sides handle the same vault.
    std::string remote_text = *remote->serialize();
    selkwarden::AppState app_state;
    {
        auto local = Vault::unlock(remote_text, kPassword);
        selkwarden_core::model::VaultData newer;
        // Stepping by 2 gives 5,000 entries: entry-0, entry-2, and so on.
        for (int i = 0; i < kEntries; i += 2)
            newer.items.push_back(make_item(i, 2000));
        local->merge_from(newer);
        *app_state.lock_open_vault() = std::move(*local);
        *app_state.lock_master_password() = selkwarden::SecretText(kPassword);
    }

    // The framework's timer covers both parts of each iteration, so sync and baseline are timed by
    // hand into separate totals.
    double sync_seconds = 0, baseline_seconds = 0;
    for (auto _ : state) {
        // Untimed: resets the service to the original copy at revision 7 before each sync.
        service.store(remote_text, 7);
        auto start = std::chrono::steady_clock::now();
        auto done = selkwarden::sync_now(app, app_state);
        sync_seconds += seconds_since(start);
        if (!done)
            state.SkipWithError(done.error().c_str());

        // The baseline is one unlock and one serialize of the same text; DoNotOptimize keeps the
        // serialized text in use.
        start = std::chrono::steady_clock::now();
        auto opened = Vault::unlock(remote_text, kPassword);
        auto text = opened->serialize();
        benchmark::DoNotOptimize(text);
        baseline_seconds += seconds_since(start);
    }
    // Per-iteration averages are reported in milliseconds. The ratio divides the two totals: for
    // example, 600 ms of sync against 450 ms of baseline gives about 1.33.
    state.counters["sync_ms"] = 1000 * sync_seconds / state.iterations();
    state.counters["unlock_serialize_ms"] = 1000 * baseline_seconds / state.iterations();
    state.counters["ratio"] = sync_seconds / baseline_seconds;
    std::filesystem::remove_all(directory);
}
// A fixed five iterations, since each one both syncs and unlocks a 10,000-entry vault.
BENCHMARK(BM_SyncNowAgainstUnlockAndSerialize)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
