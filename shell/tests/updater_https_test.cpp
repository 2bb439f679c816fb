/*
 * Runs the updater's check, download and install against a local HTTPS server, which a Python
 * script serves from a temporary directory. The server starts once for the whole suite and is
 * shared through a static pointer. Each test publishes a manifest and a package into the server's
 * root, points the settings at them, and checks the result against a target file in its own
 * temporary directory. SetUp removes any redirect left by an earlier test and writes a fresh
 * target, so tests do not depend on their order. The last test drives the updater plugin through a
 * headless host.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/application.hpp"
#include "shell/plugins.hpp"
#include "shell/runtime.hpp"
#include "updater.hpp"
#include "updater_test_support.hpp"

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

using namespace shell::updater;
using namespace updater_test;
using testing::HasSubstr;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
// The key looked up in a manifest's "platforms" object, so published packages match the machine
// that runs the tests.
constexpr const char* platform = "linux-x86_64";
#else
constexpr const char* platform = "linux-aarch64";
#endif

// The local update server, on a port the system picks, for the whole suite.
class UpdateServer {
public:
    // Port "0" lets the system choose a port, which the script writes to the port file. The
    // constructor polls for that file 200 times at 50 ms, up to 10 s, and throws if it never
    // appears.
    UpdateServer() {
        fs::create_directories(root() / "downloads/selkwarden");
        auto port_file = (dir_ / "port").string();
        std::vector<std::string> argv{PYTHON3_EXECUTABLE,
                                      UPDATE_SERVER_SCRIPT,
                                      "--root",
                                      root().string(),
                                      "--port",
                                      "0",
                                      "--cert",
                                      TEST_SERVER_CERT,
                                      "--key",
                                      TEST_SERVER_KEY,
                                      "--port-file",
                                      port_file};
        // A null-terminated argv whose pointers point into `argv`'s strings, so those strings must
        // stay alive until posix_spawn returns.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so PYTHON3_EXECUTABLE has to be a path to the
        // interpreter.
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start the update server");
        for (int i = 0; i < 200 && !fs::exists(port_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(port_file))
            throw std::runtime_error("the update server did not start");
        base_ = "https://127.0.0.1:" + read_file(port_file);
    }
    // Stops the server and reaps it, so no process outlives the suite.
    ~UpdateServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    fs::path root() const { return dir_.path() / "www"; }
    std::string url(const std::string& path) const { return base_ + path; }
    std::string manifest_url() const { return url("/downloads/selkwarden/latest.json"); }

    // The leading slash of a URL path is dropped before joining. An absolute path would replace
    // `root()` under fs::path's `/`, so "/a/b" has to become root()/"a/b".
    void put(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        write_file(root() / path.substr(1), bytes);
    }
    void put(const std::string& path, const std::string& text) const { put(path, bytes_of(text)); }

    // Publishes `package` under a manifest offering `version`; returns the manifest.
    json publish(const std::string& version, const std::vector<std::uint8_t>& package,
                 const std::string& package_path = "/downloads/selkwarden/package") const {
        put(package_path, package);
        json manifest = {
            {"version", version},
            {"notes", "Fehlerbehebungen"},
            {"pub_date", "2026-12-01T12:00:00Z"},
            {"platforms",
             {{platform,
               {{"url", url(package_path)},
                {"signature", sign(TEST_UPDATE_SECKEY, root() / package_path.substr(1))}}}}}};
        put("/downloads/selkwarden/latest.json", manifest.dump());
        return manifest;
    }

    // Writes a one-entry object mapping `path` to `location` as /_redirects.json. Each call
    // replaces the previous file, so only one redirect exists at a time.
    void redirect(const std::string& path, const std::string& location) const {
        put("/_redirects.json", json{{path, location}}.dump());
    }

private:
    TemporaryDirectory dir_;
    pid_t pid_ = 0;
    std::string base_;
};

class UpdaterHttps : public testing::Test {
protected:
    // Allocated with new so that one server, and one port, serves every test of the suite.
    static void SetUpTestSuite() { server = new UpdateServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Each test starts trusting the test CA, at version 0.2.0, with an executable target of mode
    // 0755.
    void SetUp() override {
        fs::remove(server->root() / "_redirects.json");
        settings.endpoints = {server->manifest_url()};
        settings.public_key = TEST_UPDATE_PUBKEY;
        settings.extra_ca_pem = read_file(TEST_CA_PEM);
        settings.current_version = "0.2.0";
        settings.executable_path = target;
        write_file(target, "old executable");
        fs::permissions(target, fs::perms(0755));
    }

    // Deterministic, varied bytes: byte i is (i*131+7) mod 256, so the first bytes are 7, 138 and
    // 13.
    static std::vector<std::uint8_t> package_of(std::size_t size) {
        std::vector<std::uint8_t> p(size);
        for (std::size_t i = 0; i < size; ++i)
            p[i] = std::uint8_t(i * 131 + 7);
        return p;
    }

    static UpdateServer* server;
    // `dir` is declared before `target`, and members are initialised in declaration order, so
    // `dir` exists when `target` is built from it.
    TemporaryDirectory dir;
    fs::path target = dir / "selkwarden";
    UpdaterSettings settings;
};

UpdateServer* UpdaterHttps::server = nullptr;

// Sorted so the result can be compared with a fixed vector whatever order the directory yields.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records the order of download events, folding consecutive progress calls into one "Progress".
// The lambdas capture `this`, so a copy of this struct would still write into the original. It
// must be used where it was made.
struct RecordedEvents {
    std::vector<std::string> order;
    std::optional<std::uint64_t> content_length;
    std::size_t received = 0;
    DownloadEvents events{
        .started =
            [this](std::optional<std::uint64_t> n) {
                order.push_back("Started");
                content_length = n;
            },
        .progress =
            [this](std::size_t n) {
                if (order.empty() || order.back() != "Progress")
                    order.push_back("Progress");
                received += n;
            },
        .finished = [this] { order.push_back("Finished"); },
    };
};

}  // namespace

// `check` yields an error or an optional offer. The first assertion checks that the check
// succeeded, and the second that an update is on offer.
TEST_F(UpdaterHttps, ANewerVersionBecomesAnOffer) {
    auto manifest = server->publish("0.3.0-beta.2", package_of(10));
    auto offer = check(settings);
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    const Update& u = **offer;
    EXPECT_EQ(u.version, "0.3.0-beta.2");
    EXPECT_EQ(u.download_url, server->url("/downloads/selkwarden/package"));

    auto page = json::parse(u.offer_json(7));
    // nlohmann::json sorts keys; the text's own order is checked below.
    EXPECT_EQ(page["rid"], 7);
    EXPECT_EQ(page["currentVersion"], "0.2.0");
    EXPECT_EQ(page["version"], "0.3.0-beta.2");
    EXPECT_EQ(page["date"], "2026-12-01T12:00:00Z");
    EXPECT_EQ(page["body"], "Fehlerbehebungen");
    EXPECT_EQ(page["rawJson"], manifest);
    // The regular expression fixes the key order of the raw text, which the parsed object above
    // cannot show.
    EXPECT_THAT(
        u.offer_json(7),
        testing::MatchesRegex(
            R"(\{"rid":7,"currentVersion":.*,"version":.*,"date":.*,"body":.*,"rawJson":\{.*\}\})"));
}

// The manifest has no "notes" and no "pub_date", and the page then carries null for "body" and
// "date".
TEST_F(UpdaterHttps, OptionalManifestFieldsBecomeNull) {
    server->put("/downloads/selkwarden/latest.json",
                json{{"version", "1.0.0"},
                     {"platforms", {{platform, {{"url", server->url("/p")}, {"signature", "s"}}}}}}
                    .dump());
    auto offer = check(settings);
    ASSERT_TRUE(offer && offer->has_value());
    auto page = json::parse((*offer)->offer_json(1));
    EXPECT_TRUE(page["date"].is_null());
    EXPECT_TRUE(page["body"].is_null());
}

// Under semantic versioning, build metadata such as "+rebuilt" does not change precedence, and
// "0.2.0-rc.9" precedes "0.2.0". So none of these versions is newer than the current 0.2.0.
TEST_F(UpdaterHttps, NoOfferUnlessStrictlyNewer) {
    for (const char* version : {"0.2.0", "0.2.0+rebuilt", "0.2.0-rc.9", "0.1.99", "0.0.1"}) {
        server->publish(version, package_of(1));
        auto offer = check(settings);
        ASSERT_TRUE(offer) << version << ": " << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
    }
}

TEST_F(UpdaterHttps, FollowsRedirectsToHttps) {
    server->publish("0.3.0", package_of(1));
    server->redirect("/moved.json", server->manifest_url());
    settings.endpoints = {server->url("/moved.json")};
    auto offer = check(settings);
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_TRUE(offer->has_value());
}

// Each case rewrites the manifest and clears any redirect first, so no case inherits another's
// setup. An empty `manifest` writes an empty file, and an empty `endpoint` uses the manifest's own
// URL.
TEST_F(UpdaterHttps, CheckFailuresAreReported) {
    const std::string manifest_path = "/downloads/selkwarden/latest.json";
    const std::string valid_entry =
        R"({")" + std::string(platform) + R"(":{"url":"https://127.0.0.1/p","signature":"s"}})";
    struct Case {
        const char* name;
        std::string manifest;  // served at the endpoint
        std::string endpoint;  // empty: the manifest's URL
        std::string redirect;  // where the endpoint redirects to, if anywhere
        bool trust_test_ca;
        const char* error;
    } cases[] = {
        {"missing manifest", "", server->url("/nothing.json"), "", true, "HTTP status 404"},
        {"http endpoint", "", "http://127.0.0.1:1/latest.json", "", true, "not HTTPS"},
        {"redirect to http", "", server->url("/moved.json"), "http://127.0.0.1:1/latest.json", true,
         "redirected to a URL that is not HTTPS"},
        {"server not trusted", R"({"version":"0.3.0"})", "", "", false, "SSL certificate"},
        {"manifest too large", std::string(1024 * 1024 + 1, ' '), "", "", true,
         "more than 1048576 bytes"},
        {"not JSON", "<html>", "", "", true, "not a JSON object"},
        {"no version", R"({"platforms":)" + valid_entry + "}", "", "", true, "\"version\""},
        {"bad version", R"({"version":"v0.3","platforms":)" + valid_entry + "}", "", "", true,
         "not a semantic version"},
        {"no package for this platform",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})",
         "", "", true, "no package for"},
        {"no signature",
         R"({"version":"0.3.0","platforms":{")" + std::string(platform) +
             R"(":{"url":"https://x/p"}}})",
         "", "", true, "\"signature\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(server->root() / "_redirects.json");
        server->put(manifest_path, c.manifest);
        if (!c.redirect.empty())
            server->redirect("/moved.json", c.redirect);
        settings.endpoints = {c.endpoint.empty() ? server->manifest_url() : c.endpoint};
        // Without the extra CA the server's test certificate is not trusted, so the "server not
        // trusted" case fails on the certificate.
        settings.extra_ca_pem = c.trust_test_ca ? read_file(TEST_CA_PEM) : "";
        auto offer = check(settings);
        ASSERT_FALSE(offer);
        EXPECT_THAT(offer.error(), HasSubstr(c.error));
    }
}

TEST_F(UpdaterHttps, DownloadReportsStartedProgressFinished) {
    auto package = package_of(300'000);
    server->publish("0.3.0", package);
    auto update = check(settings);
    ASSERT_TRUE(update && update->has_value());

    // The same package is fetched once with a Content-Length header and once with the `?no-length`
    // query, for which the test expects no length to be reported.
    for (bool announced_length : {true, false}) {
        SCOPED_TRACE(announced_length ? "with Content-Length" : "without Content-Length");
        // A fresh copy of the offer on each pass, so the query suffix is never appended twice.
        Update u = **update;
        if (!announced_length)
            u.download_url += "?no-length";
        RecordedEvents rec;
        auto downloaded = download(u, settings, rec.events);
        ASSERT_TRUE(downloaded) << downloaded.error();
        // The package must land in the target's own directory.
        EXPECT_EQ(downloaded->path().parent_path(), target.parent_path());
        EXPECT_EQ(bytes_of(read_file(downloaded->path())), package);
        EXPECT_EQ(rec.order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
        EXPECT_EQ(rec.received, package.size());
        if (announced_length)
            EXPECT_EQ(rec.content_length, package.size());
        else
            EXPECT_EQ(rec.content_length, std::nullopt);
    }
}

// An Update holding only a URL is enough to try a download. A 404 must end the download without a
// "Finished" event.
TEST_F(UpdaterHttps, AFailedDownloadIsNotFinished) {
    Update u{.download_url = server->url("/downloads/selkwarden/gone")};
    RecordedEvents rec;
    auto bytes = download(u, settings, rec.events);
    ASSERT_FALSE(bytes);
    EXPECT_THAT(bytes.error(), HasSubstr("HTTP status 404"));
    EXPECT_THAT(rec.order, testing::Not(testing::Contains("Finished")));
}

TEST_F(UpdaterHttps, CheckDownloadInstall) {
    auto package = package_of(5000);
    server->publish("0.3.0", package);
    auto update = check(settings);
    ASSERT_TRUE(update && update->has_value());
    DownloadEvents quiet;
    auto downloaded = download(**update, settings, quiet);
    ASSERT_TRUE(downloaded) << downloaded.error();
    ASSERT_TRUE(install(**update, std::move(*downloaded), settings));
    EXPECT_EQ(bytes_of(read_file(target)), package);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
    // Only the target is left, so the download left no temporary package behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"selkwarden"});
}

TEST_F(UpdaterHttps, APackageChangedAfterSigningIsNotInstalled) {
    auto package = package_of(5000);
    server->publish("0.3.0", package);
    auto update = check(settings);
    ASSERT_TRUE(update && update->has_value());
    package[100] ^= 0xff;
    server->put("/downloads/selkwarden/package", package);

    DownloadEvents quiet;
    auto downloaded = download(**update, settings, quiet);
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto installed = install(**update, std::move(*downloaded), settings);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), HasSubstr("does not match the package"));
    EXPECT_EQ(read_file(target), "old executable");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"selkwarden"});
}

// On Linux ru_maxrss is the peak resident size in KiB. It only grows, so the difference measures
// the high-water mark reached in between.
long peak_resident_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(UpdaterHttps, APackageOverTheCapIsRefusedWithoutBeingHeldInMemory) {
    // 600 MiB on offer, a sparse file on the server's side.
    const std::uint64_t offered = std::uint64_t{600} << 20;
    const fs::path big = server->root() / "downloads/selkwarden/big";
    write_file(big, "");
    fs::resize_file(big, offered);
    const long before = peak_resident_kib();
    for (const char* query : {"", "?no-length"}) {
        // An empty query gives a false `*query`, so the first pass is traced as the one with
        // Content-Length.
        SCOPED_TRACE(*query ? "without Content-Length" : "with Content-Length");
        Update u{.download_url = server->url("/downloads/selkwarden/big") + query};
        RecordedEvents rec;
        auto downloaded = download(u, settings, rec.events);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), "the update package is larger than 256 MiB and is refused");
        EXPECT_LE(rec.received, max_package_bytes);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"selkwarden"});
    }
    const long grown_kib = peak_resident_kib() - before;
    RecordProperty("peak_resident_growth_kib", std::to_string(grown_kib));
    std::printf("peak resident memory grew by %ld KiB during a %llu MiB offer\n", grown_kib,
                static_cast<unsigned long long>(offered >> 20));
    // Growth must stay under 64 MiB while 600 MiB is offered, so the refused package was not held
    // in memory.
    EXPECT_LT(grown_kib, 64 * 1024);
    // Removes the sparse file so later tests do not find it in the server's root.
    fs::remove(big);
}

namespace {

// What the updater plugin reaches of a running shell, without a window.
class HeadlessHost final : public shell::PluginHost {
public:
    // Copies the updater part of the settings into the context the plugin reads. `executable`
    // stands for the path the shell resolved at start.
    HeadlessHost(const UpdaterSettings& settings, std::string executable)
        : executable_(std::move(executable)) {
        context_.version = settings.current_version;
        context_.updater.endpoints = settings.endpoints;
        context_.updater.public_key = settings.public_key;
        context_.updater.extra_ca_pem = settings.extra_ca_pem;
    }
    shell::Runtime& runtime() override { return runtime_; }
    std::expected<void, std::string> open_url(std::string_view) override {
        return std::unexpected("no opener here");
    }
    const shell::ApplicationContext& context() const override { return context_; }
    // Channel messages, such as download events, are dropped.
    void send_to_channel(std::uint32_t, std::string) override {}
    // Runs the job at once on the calling thread, since there is no main loop.
    void run_on_main(std::function<void()> job) override { job(); }
    void exit(int) override {}
    std::expected<void, std::string> restart() override { return std::unexpected("no restart"); }
    std::string executable_path() const override { return executable_; }

private:
    shell::ApplicationContext context_;
    std::string executable_;
    shell::Runtime runtime_;
};

class Answer final : public shell::Responder {
public:
    // Resolve and reject each fill the one promise, so only one of them may be called, and only
    // once. A second set_value throws std::future_error.
    void resolve(std::string result) override { promise_.set_value(std::move(result)); }
    void reject(std::string error) override {
        promise_.set_value(std::unexpected(std::move(error)));
    }
    std::future<std::expected<std::string, std::string>> future() { return promise_.get_future(); }

private:
    std::promise<std::expected<std::string, std::string>> promise_;
};

std::expected<std::string, std::string> call(shell::Plugin& plugin, shell::PluginHost& host,
                                             std::string_view command, const json& arguments) {
    auto answer = std::make_shared<Answer>();
    // The future is taken before invoke, so it exists whether the plugin answers on this thread or
    // on another.
    auto result = answer->future();
    shell::Invocation invocation{"plugin:updater|" + std::string(command), arguments.dump(),
                                 shell::Payload::Json};
    plugin.invoke(host, command, invocation, answer);
    // A plugin that never answers is reported as "no answer" after 60 s, instead of blocking the
    // test.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return std::unexpected("no answer");
    return result.get();
}

}  // namespace

// After the first install /proc/self/exe names the replaced file; the plugin must keep using
// the path the shell resolved at start.
TEST_F(UpdaterHttps, ThePluginInstallsTwiceInOneProcessAtThePathResolvedAtStart) {
    // The host keeps 0.2.0 as the current version, so both 0.3.0 and 0.4.0 are offered, one after
    // the other.
    HeadlessHost host(settings, target.string());
    auto plugin = shell::make_updater_plugin();
    plugin->start(host);
    for (auto [version, size] : {std::pair{"0.3.0", 4000}, std::pair{"0.4.0", 7000}}) {
        SCOPED_TRACE(version);
        auto package = package_of(size);
        server->publish(version, package);
        auto offer = call(*plugin, host, "check", json::object());
        ASSERT_TRUE(offer) << offer.error();
        // The "rid" from the check's answer names the offer that download_and_install is told to
        // fetch.
        auto rid = json::parse(*offer).at("rid");
        auto installed = call(*plugin, host, "download_and_install",
                              {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
        ASSERT_TRUE(installed) << installed.error();
        // A successful install answers with the JSON text "null".
        EXPECT_EQ(*installed, "null");
        EXPECT_EQ(bytes_of(read_file(target)), package);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"selkwarden"});
    }
}
