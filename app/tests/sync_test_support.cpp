/*
 * Test scaffolding for sync. FakeServices answers requests in process by routing "METHOD path"
 * keys to handlers, recording every request and refusing chosen bearer tokens. ServiceProcess
 * forks a child that serves real HTTP or HTTPS on a free loopback port and hands out scripted
 * OAuth grants in order. FakeBrowser drives the loopback sign-in from background threads, and its
 * result getters join those threads first through pages(). SyncTestApp wires the fakes into the
 * app, and the remaining helpers send raw loopback HTTP or run bash scripts as nobody through
 * setpriv.
 */
#include "sync_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fstream>
#include <sstream>

#include "endpoints.hpp"
#include "selkwarden_record/record.hpp"
#include "session_file.hpp"

namespace selkwarden::testing {
namespace {

// The trailing space lets the command to run be appended directly. The user becomes nobody, the
// group nogroup, and supplementary groups are dropped.
constexpr const char* kAsNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

// The API base is tried before the issuer, and only the first match is stripped, so a handler key
// holds the path alone. A URL matching neither base is returned whole.
std::string path_of(const std::string& url) {
    for (std::string base : {FakeServices::kApiBase, FakeServices::kIssuer}) {
        if (url.starts_with(base))
            return url.substr(base.size());
    }
    return url;
}

const char* method_name(sync::Method method) {
    switch (method) {
        case sync::Method::Get:
            return "GET";
        case sync::Method::Post:
            return "POST";
        case sync::Method::Put:
            return "PUT";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// Returns -1 when the connection to the app's loopback port fails, closing the socket first.
int connect_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sync::kLoopbackPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the other side sends until it closes (or resets) the connection.
std::string read_until_closed(int fd, std::chrono::seconds limit) {
    if (fd < 0)
        return "";
    // The timeout bounds each recv, not the whole read. A timeout or error ends the loop just like
    // a close, and whatever arrived so far is returned.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    return answer;
}

// One request on a connection of its own: the status and body of the answer.
std::pair<int, std::string> answer_service_request(std::string_view request,
                                                   const std::vector<ServiceProcess::Grant>& grants,
                                                   std::size_t& next_grant) {
    // Each token request takes the next scripted grant. next_grant lives in serve_services across
    // connections, so after the last grant every further request gets invalid_grant.
    if (request.starts_with("POST /oauth/token ")) {
        if (next_grant == grants.size())
            return {400, R"({"error":"invalid_grant"})"};
        const auto& grant = grants[next_grant++];
        return {200, R"({"access_token":")" + std::string(grant.access_token) +
                         R"(","refresh_token":")" + std::string(grant.refresh_token) +
                         R"(","expires_in":3600})"};
    }
    if (request.starts_with("GET /userinfo "))
        return {200, R"({"sub":"u-1","name":"Anna"})"};
    if (request.starts_with("GET /vault/v1/meta "))
        return {200, R"({"exists":false,"revision":0})"};
    if (request.starts_with("PUT /vault/v1/blob "))
        return {200, R"({"revision":1})"};
    // Anything unlisted gets 404 with an empty body.
    return {404, ""};
}

// One accepted connection, plain or through TLS.
struct ServiceConnection {
    int fd;
    SSL* tls;
    ssize_t read(char* buffer, std::size_t size) {
        if (!tls)
            return ::recv(fd, buffer, size, 0);
        // A zero or negative SSL_read result becomes -1, so the reader stops the same way as on a
        // plain socket error.
        const int got = SSL_read(tls, buffer, static_cast<int>(size));
        return got > 0 ? got : -1;
    }
    void write(std::string_view text) {
        // Write results are ignored. MSG_NOSIGNAL keeps a peer that already closed from killing
        // the service process with SIGPIPE.
        if (tls)
            SSL_write(tls, text.data(), static_cast<int>(text.size()));
        else
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
};

// Reads until the header block ends, then until Content-Length body bytes are in. For example,
// headers ending at offset 100 with length 20 give wanted = 100 + 4 + 20 = 124. A failed or empty
// read stops early, and the partial text is still answered.
void serve_request(ServiceConnection& connection, const std::vector<ServiceProcess::Grant>& grants,
                   std::size_t& next_grant) {
    std::string request;
    char buffer[65536];
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        ssize_t got = connection.read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
        const auto end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            std::size_t length = 0;
            const auto at = request.find("Content-Length: ");
            if (at != std::string::npos && at < end)
                length = std::stoul(request.substr(at + 16));
            wanted = end + 4 + length;
        }
    }
    auto [status, body] = answer_service_request(request, grants, next_grant);
    // Every answer announces Connection: close, and the caller closes the socket afterwards, so
    // each connection carries one request.
    connection.write("HTTP/1.1 " + std::to_string(status) +
                     " X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// TLS with the test build's certificate for 127.0.0.1, which its roots trust.
SSL_CTX* service_tls() {
#ifdef SELKWARDEN_TEST_SERVER_CERT
    // Returns only when both the chain and the key load. Otherwise, or when the build defines no
    // certificate, the child ends with exit status 3 instead of serving.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context && SSL_CTX_use_certificate_chain_file(context, SELKWARDEN_TEST_SERVER_CERT) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, SELKWARDEN_TEST_SERVER_KEY, SSL_FILETYPE_PEM) == 1)
        return context;
#endif
    ::_exit(3);
}

// Runs forever in the forked child, one connection at a time. A failed accept is retried, and a
// failed TLS handshake skips the request but still frees the SSL object and closes the socket.
[[noreturn]] void serve_services(int listener, ServiceProcess::Scheme scheme,
                                 const std::vector<ServiceProcess::Grant>& grants) {
    SSL_CTX* tls = scheme == ServiceProcess::Scheme::Https ? service_tls() : nullptr;
    std::size_t next_grant = 0;
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ServiceConnection connection{client, tls ? SSL_new(tls) : nullptr};
        if (connection.tls)
            SSL_set_fd(connection.tls, client);
        if (!connection.tls || SSL_accept(connection.tls) == 1)
            serve_request(connection, grants, next_grant);
        if (connection.tls) {
            SSL_shutdown(connection.tls);
            SSL_free(connection.tls);
        }
        ::close(client);
    }
}

}  // namespace

bool ServiceProcess::https_available() {
#ifdef SELKWARDEN_TEST_SERVER_CERT
    return true;
#else
    return false;
#endif
}

// Binding port 0 lets the kernel choose a free port, which getsockname reads back.
ServiceProcess::ServiceProcess(Scheme scheme, std::vector<Grant> grants) : scheme_(scheme) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the test services cannot listen");
    port_ = ntohs(address.sin_port);
    // The child asks for SIGKILL when its parent dies, so it cannot outlive the test run.
    // serve_services never returns, so the child never runs the code below.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        serve_services(listener, scheme, grants);
    }
    ::close(listener);
    // The parent's copy of the listener is closed even when fork fails; the child keeps its own
    // copy.
    if (pid_ < 0)
        throw std::runtime_error("the test services cannot start");
}

// Kills the child and reaps it with waitpid so no zombie remains.
ServiceProcess::~ServiceProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string ServiceProcess::issuer() const {
    return (scheme_ == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(port_);
}

void FakeServices::on(const std::string& key, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[key] = std::move(handler);
}

// Every request is recorded first, even one that is refused or unhandled. A refusal applies only
// to API URLs whose bearer matches its token. It starts at the first request with its from_key, or
// at once when from_key is empty, and from then on every matching request gets 401.
Reply FakeServices::send(const sync::HttpRequest& request) {
    std::string key = std::string(method_name(request.method)) + " " + path_of(request.url);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back({key, request.bearer, request.body});
        if (request.url.starts_with(kApiBase)) {
            for (auto& refusal : refusals_) {
                if (refusal.token != request.bearer)
                    continue;
                refusal.started =
                    refusal.started || refusal.from_key.empty() || refusal.from_key == key;
                if (refusal.started)
                    return reply(401, R"({"error":"invalid_token"})");
            }
        }
        auto found = handlers_.find(key);
        if (found == handlers_.end())
            return std::unexpected("no handler for " + key);
        // The handler is copied out and called after the lock is released, because the vault
        // handlers lock mutex_ themselves.
        handler = found->second;
    }
    return handler(request);
}

std::vector<FakeServices::Seen> FakeServices::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

int FakeServices::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& request : seen_)
        n += request.key == key;
    return n;
}

void FakeServices::refuse_token(std::string token, std::string from_key) {
    std::lock_guard lock(mutex_);
    refusals_.push_back({std::move(token), std::move(from_key)});
}

// Installs the vault handlers with an empty blob, then marks the vault absent. Meta then reports
// exists false, and a blob GET answers 404.
void FakeServices::no_vault() {
    serve_vault("", 0);
    std::lock_guard lock(mutex_);
    exists_ = false;
}

std::string FakeServices::stored_blob() const {
    std::lock_guard lock(mutex_);
    return blob_;
}

std::uint64_t FakeServices::stored_revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

// The handlers capture this, so they use the live state of FakeServices whenever they run.
void FakeServices::serve_vault(std::string blob, std::uint64_t revision) {
    {
        std::lock_guard lock(mutex_);
        exists_ = true;
        blob_ = std::move(blob);
        revision_ = revision;
    }
    on("GET /v1/meta", [this](const sync::HttpRequest&) {
        std::lock_guard lock(mutex_);
        return reply(200, nlohmann::json{{"exists", exists_}, {"revision", revision_}}.dump());
    });
    on("GET /v1/blob", [this](const sync::HttpRequest&) {
        std::lock_guard lock(mutex_);
        if (!exists_)
            return reply(404, "");
        return reply(200, nlohmann::json{{"blob", blob_}, {"revision", revision_}}.dump());
    });
    on("PUT /v1/blob", [this](const sync::HttpRequest& request) {
        auto body = nlohmann::json::parse(request.body);
        std::lock_guard lock(mutex_);
        // Each pending conflict forces one 409 before any revision check, and the count drops by
        // one per refused PUT.
        if (conflicts > 0) {
            --conflicts;
            return reply(409, "");
        }
        // base_revision must equal the current revision, or 0 when no vault exists. With revision
        // 4, a PUT with base 4 is stored as revision 5, while base 3 gets 409.
        if (body.at("base_revision").get<std::uint64_t>() != (exists_ ? revision_ : 0))
            return reply(409, "");
        exists_ = true;
        blob_ = body.at("blob").get<std::string>();
        ++revision_;
        return reply(200, nlohmann::json{{"revision", revision_}}.dump());
    });
}

std::expected<void, std::string> FakeShell::open_url(std::string_view url) {
    // With no opener set, opening a URL fails with "no browser".
    if (!opener)
        return std::unexpected("no browser");
    return opener(std::string(url));
}

SyncTestApp::SyncTestApp() : services_(std::make_shared<sync::Services>()) {
    services_->endpoints = {FakeServices::kIssuer, FakeServices::kApiBase};
    services_->transport = service;
    // Far beyond what a connection's request or a whole sign-in takes on a busy machine; only a
    // connection that sends nothing waits out its limit.
    services_->connection_read_limit = std::chrono::seconds(2);
    services_->callback_wait_limit = std::chrono::seconds(60);
    app.set_sync_services(services_);
    app.attach_shell(shell);
    // The data directory is created up front so tests can write the session file directly.
    std::filesystem::create_directories(data_directory());
}

void SyncTestApp::write_session(const sync::Session& session) {
    // Binary mode writes exactly the bytes session_text produces.
    std::ofstream(session_file(), std::ios::binary) << sync::session_text(session);
}

std::optional<std::string> SyncTestApp::session_file_text() const {
    std::ifstream in(session_file(), std::ios::binary);
    // nullopt when the file cannot be opened, which tells an absent file apart from an empty one.
    if (!in)
        return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

selkwarden_core::model::Item note_item(std::string id, std::int64_t updated_at, std::string title) {
    selkwarden_core::model::Item item;
    item.kind = selkwarden_core::model::ItemKind::Note;
    // The title is chosen before id is moved from, so an empty title falls back to the id.
    item.title = title.empty() ? id : title;
    item.id = std::move(id);
    item.updated_at = updated_at;
    return item;
}

// Fixed account user-1 with revision 3, expiring one hour after the app's sync clock. The session
// tests rely on that revision 3 being carried over.
sync::Session fresh_session(const SyncTestApp& app, std::string access, std::string refresh) {
    sync::Session session;
    session.sub = "user-1";
    session.name = "Jörg";
    session.access_token = std::move(access);
    session.refresh_token = std::move(refresh);
    session.expires_at = app.sync_now() + 3600;
    session.last_revision = 3;
    return session;
}

// Sends the whole request in one send, then reads until the server closes or a recv waits 30
// seconds. Returns an empty string when connecting fails.
std::string http_get(const std::string& request_text) {
    int fd = connect_loopback();
    if (fd < 0)
        return "";
    ::send(fd, request_text.data(), request_text.size(), MSG_NOSIGNAL);
    std::string answer = read_until_closed(fd, std::chrono::seconds(30));
    ::close(fd);
    return answer;
}

// Takes the text after "&state=" up to the next '&'. When there is no later '&', npos makes the
// length huge, so substr takes the rest. For example, "...&state=abc&x=1" gives "abc".
std::string authorize_state(const std::string& url) {
    auto at = url.find("&state=");
    if (at == std::string::npos)
        return "";
    at += 7;
    return url.substr(at, url.find('&', at) - at);
}

std::string loopback_target(const std::string& url) {
    return url.starts_with(sync::kLoopbackOrigin) ? url.substr(sync::kLoopbackOrigin.size()) : url;
}

std::string get_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:43117\r\n\r\n";
}

// True only when running true as nobody exits with status zero, so it fails if setpriv is missing
// or not permitted.
bool can_run_as_nobody() {
    return std::system((std::string(kAsNobody) + "true >/dev/null 2>&1").c_str()) == 0;
}

std::string run_as_nobody(const std::string& script, const std::vector<std::string>& args) {
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    // The word bash after the script becomes $0, so the quoted args arrive as $1 onward.
    std::string command = std::string(kAsNobody) + "bash -c " + quoted(script) + " bash";
    for (const auto& arg : args)
        command += " " + quoted(arg);
    // Stderr is discarded, so the result holds standard output only.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return "";
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

FakeBrowser::~FakeBrowser() {
    // Joins only threads that pages() has not already swapped out and joined.
    for (auto& thread : threads_)
        thread.join();
}

// The option fields are copied when open is called, so later changes affect only later opens. open
// returns success at once while the thread works.
std::expected<void, std::string> FakeBrowser::open(const std::string& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
    threads_.emplace_back(
        [this, url, requests = before, q = query, spares = silent, hook = at_provider] {
            // The spare connections are opened first and send nothing, so they sit idle on the
            // listener during the whole flow.
            std::vector<int> spare;
            for (std::size_t i = 0; i < spares; ++i)
                spare.push_back(connect_loopback());
            // Opened on the listener, the browser asks it where to go; anywhere else it is already
            // at the provider.
            std::string authorize = url;
            if (url.starts_with(sync::kLoopbackOrigin)) {
                std::string answer = http_get(get_request(loopback_target(url)));
                authorize = "";
                // Only a 3xx answer can supply a Location. Any other answer leaves authorize
                // empty, and with it the state.
                if (answer.starts_with("HTTP/1.1 3")) {
                    if (auto at = answer.find("\r\nLocation: "); at != std::string::npos) {
                        // 12 is the length of "\r\nLocation: ".
                        at += 12;
                        authorize = answer.substr(at, answer.find("\r\n", at) - at);
                    }
                }
                std::lock_guard lock(mutex_);
                start_answer_ = answer;
            }
            {
                std::lock_guard lock(mutex_);
                authorize_url_ = authorize;
            }
            if (hook)
                hook(authorize);
            std::string state = authorize_state(authorize);
            // Only the first STATE marker in a request is replaced.
            auto with_state = [&state](std::string text) {
                if (auto mark = text.find("STATE"); mark != std::string::npos)
                    text.replace(mark, 5, state);
                return text;
            };
            for (const auto& request : requests) {
                std::string page = http_get(with_state(request));
                std::lock_guard lock(mutex_);
                pages_.push_back(page);
            }
            std::string page =
                http_get("GET /callback?" + with_state(q) + " HTTP/1.1\r\nHost: x\r\n\r\n");
            {
                std::lock_guard lock(mutex_);
                pages_.push_back(page);
            }
            // Spare connections are read only after the callback, so they capture whatever the
            // listener sends to idle connections by then. A failed connection (fd -1) records an
            // empty answer.
            for (int fd : spare) {
                std::string answer = read_until_closed(fd, std::chrono::seconds(30));
                if (fd >= 0)
                    ::close(fd);
                std::lock_guard lock(mutex_);
                spare_answers_.push_back(answer);
            }
        });
    return {};
}

std::vector<std::string> FakeBrowser::pages() {
    // Threads are joined outside the lock because each thread takes mutex_ itself, so holding it
    // here would deadlock.
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
    }
    for (auto& thread : running)
        thread.join();
    std::lock_guard lock(mutex_);
    return pages_;
}

std::vector<std::string> FakeBrowser::spare_answers() {
    pages();
    std::lock_guard lock(mutex_);
    return spare_answers_;
}

// No join is needed, because open sets url_ before it returns.
std::string FakeBrowser::opened_url() {
    std::lock_guard lock(mutex_);
    return url_;
}

// Joins first so the answer has been written by the time it is read.
std::string FakeBrowser::start_answer() {
    pages();
    std::lock_guard lock(mutex_);
    return start_answer_;
}

std::string FakeBrowser::authorize_url() {
    pages();
    std::lock_guard lock(mutex_);
    return authorize_url_;
}

}  // namespace selkwarden::testing
