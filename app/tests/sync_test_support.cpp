#include "sync_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "endpoints.hpp"
#include "selkwarden_core/record.hpp"
#include "session_file.hpp"

namespace selkwarden::testing {
namespace {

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
    return "?";
}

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

}  // namespace

void FakeServices::on(const std::string& key, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[key] = std::move(handler);
}

Reply FakeServices::send(const sync::HttpRequest& request) {
    std::string key = std::string(method_name(request.method)) + " " + path_of(request.url);
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back({key, request.bearer, request.body});
        auto found = handlers_.find(key);
        if (found == handlers_.end())
            return std::unexpected("no handler for " + key);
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
        if (conflicts > 0) {
            --conflicts;
            return reply(409, "");
        }
        if (body.at("base_revision").get<std::uint64_t>() != (exists_ ? revision_ : 0))
            return reply(409, "");
        exists_ = true;
        blob_ = body.at("blob").get<std::string>();
        ++revision_;
        return reply(200, nlohmann::json{{"revision", revision_}}.dump());
    });
}

std::expected<void, std::string> FakeShell::open_url(std::string_view url) {
    if (!opener)
        return std::unexpected("no browser");
    return opener(std::string(url));
}

SyncTestApp::SyncTestApp() : services_(std::make_shared<sync::Services>()) {
    services_->endpoints = {FakeServices::kIssuer, FakeServices::kApiBase};
    services_->transport = service;
    services_->clock = [this] { return sync_now.load(); };
    services_->connection_read_limit = std::chrono::milliseconds(200);
    services_->callback_wait_limit = std::chrono::seconds(10);
    app.set_sync_services(services_);
    app.attach_shell(shell);
    std::filesystem::create_directories(data_directory());
}

void SyncTestApp::write_session(const sync::Session& session) {
    std::ofstream(session_file(), std::ios::binary) << sync::session_text(session);
}

std::optional<std::string> SyncTestApp::session_file_text() const {
    std::ifstream in(session_file(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

selkwarden_core::model::Item note_item(std::string id, std::int64_t updated_at, std::string title) {
    selkwarden_core::model::Item item;
    item.kind = selkwarden_core::model::ItemKind::Note;
    item.title = title.empty() ? id : title;
    item.id = std::move(id);
    item.updated_at = updated_at;
    return item;
}

sync::Session fresh_session(const SyncTestApp& app, std::string access, std::string refresh) {
    sync::Session session;
    session.sub = "user-1";
    session.name = "Jörg";
    session.access_token = std::move(access);
    session.refresh_token = std::move(refresh);
    session.expires_at = app.sync_now.load() + 3600;
    session.last_revision = 3;
    return session;
}

std::string http_get(const std::string& request_text) {
    int fd = connect_loopback();
    if (fd < 0)
        return "";
    ::send(fd, request_text.data(), request_text.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

FakeBrowser::~FakeBrowser() {
    for (auto& thread : threads_)
        thread.join();
}

std::expected<void, std::string> FakeBrowser::open(const std::string& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
    auto at = url.find("&state=") + 7;
    std::string state = url.substr(at, url.find('&', at) - at);
    std::string q = query;
    if (auto mark = q.find("STATE"); mark != std::string::npos)
        q.replace(mark, 5, state);
    threads_.emplace_back([this, q] {
        int spare = silent_first ? connect_loopback() : -1;
        for (const auto& request : before) {
            std::string page = http_get(request);
            std::lock_guard lock(mutex_);
            pages_.push_back(page);
        }
        std::string page = http_get("GET /callback?" + q + " HTTP/1.1\r\nHost: x\r\n\r\n");
        if (spare >= 0)
            ::close(spare);
        std::lock_guard lock(mutex_);
        pages_.push_back(page);
    });
    return {};
}

std::vector<std::string> FakeBrowser::pages() {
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

std::string FakeBrowser::opened_url() {
    std::lock_guard lock(mutex_);
    return url_;
}

}  // namespace selkwarden::testing
