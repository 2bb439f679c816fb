#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_transport.hpp"
#include "shell/app_handle.hpp"
#include "shell/runtime.hpp"
#include "sync_clock.hpp"
#include "sync_records.hpp"
#include "sync_services.hpp"
#include "test_support.hpp"

namespace selkwarden::testing {

using Reply = std::expected<sync::HttpResponse, std::string>;

inline Reply reply(long status, std::string body) {
    return sync::HttpResponse{status, std::move(body)};
}

// The sign-in and sync services as a script: a handler per "METHOD /path", every request kept.
class FakeServices final : public sync::HttpTransport {
public:
    static constexpr const char* kIssuer = "https://id.test";
    static constexpr const char* kApiBase = "https://api.test/vault";

    struct Seen {
        std::string key;  // "POST /oauth/token"
        std::string bearer;
        std::string body;
    };
    using Handler = std::function<Reply(const sync::HttpRequest&)>;

    void on(const std::string& key, Handler handler);
    Reply send(const sync::HttpRequest& request) override;
    std::vector<Seen> seen() const;
    int count(const std::string& key) const;

    // The vault sync service: meta, download and upload with revisions and 409 for a stale
    // base; `conflicts` more uploads answer 409 first.
    void serve_vault(std::string blob, std::uint64_t revision);
    void no_vault();
    std::atomic<int> conflicts{0};
    // The vault sync service answers 401 to every request signed with `token` from the first
    // request of `from_key` on (from the start when empty), as to a token revoked early.
    void refuse_token(std::string token, std::string from_key = {});
    std::string stored_blob() const;
    std::uint64_t stored_revision() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Seen> seen_;
    struct Refusal {
        std::string token;
        std::string from_key;
        bool started = false;
    };
    std::vector<Refusal> refusals_;
    bool exists_ = false;
    std::string blob_;
    std::uint64_t revision_ = 0;
};

// The sign-in and sync services as an HTTP server on a loopback port, for tests that go through
// libcurl. It runs in a child process, and makes its replies there, so no token reply is in the
// test's memory. Each token request is answered with the next grant, for an hour (then 400);
// user data, meta (no vault yet) and an upload with fixed answers.
class ServiceProcess {
public:
    struct Grant {
        std::string_view access_token;  // must stay valid until the process has started
        std::string_view refresh_token;
    };
    // HTTPS with the test build's server certificate: test builds only.
    enum class Scheme { Http, Https };
    static bool https_available();
    ServiceProcess(Scheme scheme, std::vector<Grant> grants);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    // http://127.0.0.1:PORT, and the sync service's base below it.
    std::string issuer() const;
    std::string api_base() const { return issuer() + "/vault"; }

private:
    Scheme scheme_;
    int pid_ = -1;
    unsigned short port_ = 0;
};

// The window shell's part for the sync commands: a run time and an opener that tests script.
class FakeShell final : public shell::AppHandle {
public:
    shell::Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view url) override;
    std::function<std::expected<void, std::string>(std::string)> opener;

private:
    shell::Runtime runtime_{2};
};

// A TestApp wired to FakeServices, a FakeShell and a clock the test moves.
class SyncTestApp : public TestApp {
public:
    SyncTestApp();
    void write_session(const sync::Session& session);
    std::optional<std::string> session_file_text() const;
    std::filesystem::path session_file() const { return data_directory() / "sync_session.json"; }
    sync::Services& services() { return *services_; }
    // The app's clock as sign-in and sync read it.
    std::int64_t sync_now() const { return sync::now(app.clock()); }

    FakeShell shell;
    std::shared_ptr<FakeServices> service = std::make_shared<FakeServices>();

private:
    std::shared_ptr<sync::Services> services_;
};

// A note entry, for vaults built in tests.
selkwarden_core::model::Item note_item(std::string id, std::int64_t updated_at = 0,
                                       std::string title = "");

// A session that lasts an hour from the app's clock.
sync::Session fresh_session(const SyncTestApp& app, std::string access = "A1",
                            std::string refresh = "R1");

// A browser that goes where it is opened: on the loopback listener's start address it follows the
// redirect to the provider, which sends it back to the listener with `query` (STATE in it and in
// `before` is replaced by the authorize URL's state); it keeps the pages it gets.
class FakeBrowser {
public:
    ~FakeBrowser();
    std::string query = "state=STATE&code=abc";
    std::vector<std::string> before;  // requests sent first, each on its own connection
    std::size_t silent = 0;           // spare connections opened first that send nothing, kept open
    // Called on the browser's thread once it is at the provider, before it sends anything else.
    std::function<void(const std::string& authorize_url)> at_provider;
    std::expected<void, std::string> open(const std::string& url);
    // Waits until the browser has read every page after the provider's.
    std::vector<std::string> pages();
    // What each spare connection got until the listener closed it, in the order opened.
    std::vector<std::string> spare_answers();
    std::string opened_url();
    // The answer to the opened start address, and the provider's URL it sent the browser to.
    std::string start_answer();
    std::string authorize_url();

private:
    std::mutex mutex_;
    std::vector<std::string> pages_;
    std::vector<std::string> spare_answers_;
    std::string url_;
    std::string start_answer_;
    std::string authorize_url_;
    std::vector<std::thread> threads_;
};
std::string http_get(const std::string& request_text);

// The state of an authorize URL.
std::string authorize_state(const std::string& url);
// The request target of a URL on the loopback listener: its path and query.
std::string loopback_target(const std::string& url);
// A GET for `target`, as a browser sends it to the listener.
std::string get_request(const std::string& target);

// Whether this process may run commands as the unprivileged user nobody (root with setpriv).
bool can_run_as_nobody();
// Runs `script` with bash as nobody, `args` as $1...; what it printed.
std::string run_as_nobody(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace selkwarden::testing
