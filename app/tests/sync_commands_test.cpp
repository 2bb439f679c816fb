// The four sync commands through the command table, with scripted services and browser.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "callback_request.hpp"
#include "selkwarden_core/random.hpp"
#include "session_file.hpp"
#include "sign_in.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

using Json = nlohmann::json;

// Wraps a text as a failed CommandAnswer, so a test can compare a command's error answer with
// EXPECT_EQ just as it compares a success.
CommandAnswer error(std::string text) {
    return std::unexpected(std::move(text));
}

// Builds the vault file text the scripted service serves: the cheap vault opened with the test
// password, one note per id merged in, then serialized. Both results are dereferenced without a
// check, so the cheap vault must open and serialize.
std::string remote_vault(std::initializer_list<const char*> ids) {
    auto vault = selkwarden_core::vault::Vault::unlock(cheap_vault_text(TestApp::kPassword),
                                                       TestApp::kPassword);
    selkwarden_core::model::VaultData data;
    for (const char* id : ids)
        data.items.push_back(note_item(id));
    vault->merge_from(data);
    return *vault->serialize();
}

// The body length an answer page announces; 0 for no answer at all.
std::size_t content_length(const std::string& page) {
    // "Content-Length: " is 16 characters, so at + 16 is the first digit, and stoul stops at the
    // following "\r". For example, "Content-Length: 374\r\n" gives 374, while a connection closed
    // unanswered leaves an empty page and gives 0.
    auto at = page.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(page.substr(at + 16));
}

// Counts the entries in list_items' JSON array. The answer is dereferenced, so the vault must be
// unlocked.
std::size_t entries_of(TestApp& t) {
    return Json::parse(*t.call("list_items")).size();
}

// Each test starts signed in with a fresh session file and an unlocked cheap vault holding one
// entry, "local". The expected item counts below are that entry plus whatever the remote vault or
// the test adds.
struct CommandsFixture : ::testing::Test {
    SyncTestApp t;
    void SetUp() override {
        t.write_session(fresh_session(t));
        t.open_cheap_vault();
        ASSERT_TRUE(t.call("save_item", R"({"item":{"id":"local","kind":"note","title":"l"}})"));
    }
};

// sync_status reports connected from the session file alone: an expires_at of 0 still counts as
// connected. sync_logout answers null whether or not a file exists, and neither command sends a
// request to the service.
TEST(SyncStatusTest, ConnectedIsTheFileAlone) {
    SyncTestApp t;
    EXPECT_EQ(t.call("sync_status"),
              CommandAnswer(R"({"connected":false,"name":"","sub":"","last_revision":0})"));
    auto session = fresh_session(t);
    session.expires_at = 0;
    t.write_session(session);
    EXPECT_EQ(
        t.call("sync_status"),
        CommandAnswer(R"({"connected":true,"name":"Jörg","sub":"user-1","last_revision":3})"));
    EXPECT_EQ(t.call("sync_logout"), CommandAnswer("null"));
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
    EXPECT_EQ(t.call("sync_logout"), CommandAnswer("null"));
    EXPECT_TRUE(t.service->seen().empty());
}

TEST(SyncStatusTest, SignOutInAReadOnlyDataDirectory) {
    // Sorted so the before/after comparison does not depend on the directory iterator's order.
    auto names_in = [](const std::filesystem::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    SyncTestApp t;
    t.open_cheap_vault();
    t.files.enforce_owner_modes();
    const auto before = names_in(t.data_directory());
    ::chmod(t.data_directory().c_str(), 0500);
    EXPECT_EQ(t.call("sync_logout"), CommandAnswer("null")) << "nothing to remove";
    EXPECT_EQ(names_in(t.data_directory()), before);

    ::chmod(t.data_directory().c_str(), 0700);
    t.write_session(fresh_session(t));
    ::chmod(t.data_directory().c_str(), 0500);
    // The logout answers the system's error text and keeps the file, so once the mode is restored
    // the status still shows connected.
    EXPECT_EQ(t.call("sync_logout"), error("Permission denied"));
    ::chmod(t.data_directory().c_str(), 0700);
    EXPECT_EQ(Json::parse(*t.call("sync_status")).at("connected"), true);
}

TEST(SyncNowTest, LockedVaultSendsNothing) {
    SyncTestApp t;
    t.write_session(fresh_session(t));
    // A locked vault is refused before any request is sent to the service.
    EXPECT_EQ(t.call("sync_now"), error("Vault ist gesperrt."));
    EXPECT_TRUE(t.service->seen().empty());
}

TEST_F(CommandsFixture, FirstUploadKeepsTheFile) {
    // With no remote vault, the local file is uploaded as revision 1. The stored blob has the
    // file's length, and the file on disk stays byte for byte the same.
    t.service->no_vault();
    auto before = t.read_vault_file();
    EXPECT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":1,"item_count":1})"));
    EXPECT_EQ(t.read_vault_file(), before);
    EXPECT_EQ(t.service->stored_blob().size(), before.size()) << "a revision ahead, same shape";
}

TEST_F(CommandsFixture, NothingChangedMeanwhile) {
    // The remote vault is at revision 10 with "remote". Merging gives local + remote = 2 entries,
    // and the PUT's revision 11 becomes the session's last_revision. The written file equals the
    // uploaded blob.
    t.service->serve_vault(remote_vault({"remote"}), 10);
    EXPECT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":11,"item_count":2})"));
    EXPECT_EQ(t.read_vault_file(), t.service->stored_blob());
    EXPECT_EQ(entries_of(t), 2u);
    EXPECT_EQ(Json::parse(*t.call("sync_status")).at("last_revision"), 11);
}

TEST_F(CommandsFixture, AnEntrySavedDuringTheSyncSurvives) {
    t.service->serve_vault(remote_vault({"remote"}), 10);
    // Runs while sync_now waits for the PUT reply, so the entry "during" is saved between the
    // merge and the write. The answer still counts it (local, remote, during = 3), and the
    // reopened file holds all three.
    auto put = [this](const sync::HttpRequest&) {
        EXPECT_TRUE(t.call("save_item", R"({"item":{"id":"during","kind":"note","title":"d"}})"));
        auto body = Json::parse(*t.call("list_items"));
        return reply(200, R"({"revision":11})");
    };
    t.service->on("PUT /v1/blob", put);
    EXPECT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":11,"item_count":3})"));
    EXPECT_EQ(entries_of(t), 3u);
    ASSERT_TRUE(t.call("lock_vault"));
    ASSERT_TRUE(t.call("unlock_vault", R"({"masterPassword":"correct horse"})"));
    EXPECT_EQ(entries_of(t), 3u) << "the file holds all three";
}

TEST_F(CommandsFixture, APasswordChangedDuringTheSyncStays) {
    t.service->serve_vault(remote_vault({"remote"}), 10);
    // The master password changes while the PUT is pending. The file written afterwards must still
    // open with the new password, not the one the sync started with.
    t.service->on("PUT /v1/blob", [this](const sync::HttpRequest&) {
        EXPECT_TRUE(t.call("change_master_password", R"({"newPassword":"another horse"})"));
        return reply(200, R"({"revision":11})");
    });
    EXPECT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":11,"item_count":2})"));
    ASSERT_TRUE(t.call("lock_vault"));
    EXPECT_TRUE(t.call("unlock_vault", R"({"masterPassword":"another horse"})"));
    EXPECT_EQ(entries_of(t), 2u);
}

TEST_F(CommandsFixture, ALockDuringTheSyncIsNotUndone) {
    t.service->serve_vault(remote_vault({"remote"}), 10);
    auto before = t.read_vault_file();
    // Locks the vault while the PUT is pending. The answer reports 0 items, the vault stays
    // locked, and the merged vault is never written, so the file equals its state before the sync.
    t.service->on("PUT /v1/blob", [this](const sync::HttpRequest&) {
        EXPECT_TRUE(t.call("lock_vault"));
        return reply(200, R"({"revision":11})");
    });
    EXPECT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":11,"item_count":0})"));
    EXPECT_EQ(t.call("is_unlocked"), CommandAnswer("false"));
    EXPECT_EQ(t.read_vault_file(), before);
}

TEST_F(CommandsFixture, AFailedWriteKeepsTheOpenVault) {
    t.service->serve_vault(remote_vault({"remote"}), 10);
    auto before = t.read_vault_file();
    t.service->on("PUT /v1/blob", [this](const sync::HttpRequest&) {
        // The upload succeeds, but the later rename of the local file fails with ENOSPC. The
        // answer is that error's text, the file is unchanged, and the open vault still holds only
        // "local".
        t.files.fail(FailingFileSystem::Call::Rename, ENOSPC);
        return reply(200, R"({"revision":11})");
    });
    EXPECT_EQ(t.call("sync_now"), error("No space left on device"));
    t.files.heal();
    EXPECT_EQ(t.read_vault_file(), before);
    EXPECT_EQ(entries_of(t), 1u);
}

TEST_F(CommandsFixture, ARunFailureIsAnsweredAsItsText) {
    // A failed run is answered with its own text, here the failing step and the HTTP status.
    t.service->on("GET /v1/meta", [](auto&) { return reply(502, ""); });
    EXPECT_EQ(t.call("sync_now"), error("meta (502 Bad Gateway)"));
}

// Routes the opener to the fake browser and scripts a token reply (A9/R9, 3600 seconds) and a
// userinfo reply (sub u-9, name Anna). Together these make a sign-in succeed unless a test
// overrides them.
struct SignInFixture : ::testing::Test {
    SyncTestApp t;
    FakeBrowser browser;
    void SetUp() override {
        t.shell.opener = [this](std::string url) { return browser.open(url); };
        t.service->on("POST /oauth/token", [](auto&) {
            return reply(200, R"({"access_token":"A9","refresh_token":"R9","expires_in":3600})");
        });
        t.service->on("GET /userinfo", [](auto&) {
            return reply(200, R"({"sub":"u-9","name":"Anna","email":"a@x"})");
        });
    }
    std::size_t page_length(std::size_t i) {
        auto page = browser.pages().at(i);
        // Unlike content_length, this has no npos check, so the page must carry the header.
        return std::stoul(page.substr(page.find("Content-Length: ") + 16));
    }
    // The opener hands the URL to `first` on a thread of its own; the browser follows the URL
    // when `first` is done.
    std::thread first_thread;
    void before_the_browser(std::function<void(const std::string& url)> first) {
        before_the_browser(browser, std::move(first));
    }
    // The opener returns success at once while a thread runs `first` and then opens the URL.
    // sync_login therefore waits on its listener while the thread acts. `which` is captured by
    // reference, so that browser must outlive the thread. join_first must run before the opener
    // fires again, because assigning to a joinable std::thread terminates the process.
    void before_the_browser(FakeBrowser& which, std::function<void(const std::string& url)> first) {
        t.shell.opener = [this, &which, first](std::string url) {
            first_thread = std::thread([&which, first, url] {
                first(url);
                (void)which.open(url);
            });
            return std::expected<void, std::string>();
        };
    }
    void join_first() {
        if (first_thread.joinable())
            first_thread.join();
    }
    void TearDown() override { join_first(); }
    // The owner check answers `owner` for the connection it is asked about as number `which`
    // (from 0) and asks the kernel about all others.
    void owner_check_answers(int which, std::expected<uid_t, std::string> owner) {
        // The counter is shared through a shared_ptr so every copy of the lambda counts the same
        // connections. The post-increment compares the old value, so which = 0 picks the first
        // connection asked about.
        auto asked = std::make_shared<std::atomic<int>>(0);
        t.services().peer_owner = [asked, which,
                                   owner](int connection) -> std::expected<uid_t, std::string> {
            if ((*asked)++ == which)
                return owner;
            return sync::peer_owner(connection);
        };
    }
    struct ForeignOwner {
        const char* what;
        std::expected<uid_t, std::string> owner;
    };
    // What the owner check can say of a connection that is not this user's.
    static std::vector<ForeignOwner> foreign_owners() {
        // The two answers that count as foreign: a uid other than this process's effective one,
        // and a failure to tell the owner at all.
        return {
            {"another user's connection", ::geteuid() + 1},
            {"a connection whose owner cannot be told", std::unexpected("no such socket")},
        };
    }
    // Sends `request` to the sign-in's port from a process of the user nobody, which keeps its
    // connection open for the answer: CONNECTED, then whatever comes back.
    static std::string request_as_nobody(const std::string& request) {
        // A bash script: /dev/tcp opens the connection on descriptor 3, CONNECTED marks that it
        // got through, the request comes in as $1, and cat prints whatever answer arrives. A
        // connection closed unanswered therefore yields "CONNECTED\n" alone.
        static constexpr const char* kClient = R"(exec 3<>/dev/tcp/127.0.0.1/43117 || exit 1
echo CONNECTED
printf '%s' "$1" >&3
cat <&3)";
        return run_as_nobody(kClient, {request});
    }
    // Holds the sign-in's loopback port with a listener of its own, closed by the caller.
    static void hold_the_sign_in_port(int& blocker) {
        // SO_REUSEADDR lets the bind succeed even while an earlier sign-in's connection on the
        // port lingers. A failing ASSERT here only leaves this helper, which is why callers wrap
        // it in ASSERT_NO_FATAL_FAILURE.
        blocker = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(43117);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(blocker, 1), 0);
    }
    bool exchanged_only_the_browsers_code() {
        // True only if at least one token request was made and every one carried code=abc, the
        // fake browser's code. The ampersands on both sides rule out a longer or different code
        // such as "evil".
        auto seen = t.service->seen();
        bool any = false;
        for (const auto& request : seen) {
            if (request.key != "POST /oauth/token")
                continue;
            any = true;
            if (request.body.find("&code=abc&") == std::string::npos)
                return false;
        }
        return any;
    }
};

const CommandAnswer kSignedIn(R"({"sub":"u-9","name":"Anna"})");
const std::string kWaitingPage = sync::html_resp(sync::kWaitingTitle, sync::kWaitingText);
const std::string kRedirectStart = "HTTP/1.1 303 See Other\r\n";

// The old session has revision 12 and another sub. The two requests sent ahead of the browser each
// get a 335-byte page, and the callback gets a 374-byte one.
TEST_F(SignInFixture, SignsInAndStoresTheSession) {
    auto old = fresh_session(t);
    old.last_revision = 12;
    old.sub = "someone else";
    t.write_session(old);
    // A whole request and a cut-off one are sent before the browser's, and one connection stays
    // silent. The sign-in must get past all of them.
    browser.before = {"GET / HTTP/1.1\r\n\r\n", "GE"};
    browser.silent = 1;
    EXPECT_EQ(t.call("sync_login"), CommandAnswer(R"({"sub":"u-9","name":"Anna"})"));
    ASSERT_EQ(browser.pages().size(), 3u);
    EXPECT_EQ(page_length(0), 335u);
    EXPECT_EQ(page_length(1), 335u);
    EXPECT_EQ(page_length(2), 374u);

    auto seen = t.service->seen();
    ASSERT_EQ(seen.size(), 2u);
    auto url = browser.opened_url();
    auto verifier_at = seen[0].body.find("code_verifier=") + 14;
    EXPECT_EQ(seen[0].body.substr(0, verifier_at),
              "grant_type=authorization_code&code=abc&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A43117%2Fcallback&client_id=selkwarden&code_verifier=");
    // The verifier is the rest of the token body and is 64 characters long.
    EXPECT_EQ(seen[0].body.size() - verifier_at, 64u);
    EXPECT_EQ(seen[1].bearer, "A9");

    auto stored = sync::load_session(t.app);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sub, "u-9");
    EXPECT_EQ(stored->refresh_token, "R9");
    // The token's expires_in of 3600 is stored as 3570 seconds from the sync clock's now.
    // last_revision 12 is kept even though the sub changed.
    EXPECT_EQ(stored->expires_at, t.sync_now() + 3570);
    EXPECT_EQ(stored->last_revision, 12u);
}

// The URL handed to the opener stands in the browser's command line, which every local user can
// read: it is the listener's start address alone, and the listener's redirect carries the rest.
TEST_F(SignInFixture, TheBrowserIsOpenedOnTheStartAddressAndRedirectedToTheProvider) {
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    const std::string opened = browser.opened_url();
    // The start token is at least 22 characters of the URL-safe base64 alphabet.
    EXPECT_TRUE(std::regex_match(
        opened, std::regex(R"(http://127\.0\.0\.1:43117/start/[A-Za-z0-9_-]{22,})")))
        << opened;
    // The callback's state let the sign-in through, and the challenge belongs to the verifier
    // that the token request sent: both are the sign-in's own.
    const std::string state = authorize_state(browser.authorize_url());
    ASSERT_EQ(state.size(), 22u);
    auto seen = t.service->seen();
    ASSERT_FALSE(seen.empty());
    const std::string verifier = seen[0].body.substr(seen[0].body.find("code_verifier=") + 14);
    const std::string challenge = sync::code_challenge(verifier);
    // Neither the state nor the challenge appears in the opened URL; the start address's redirect
    // alone carries them.
    EXPECT_EQ(opened.find(state), std::string::npos);
    EXPECT_EQ(opened.find(challenge), std::string::npos);
    EXPECT_EQ(browser.start_answer(),
              kRedirectStart +
                  "Location: https://id.test/authorize?response_type=code&client_id=selkwarden&"
                  "redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&scope=openid%20profile&"
                  "state=" +
                  state + "&code_challenge=" + challenge +
                  "&code_challenge_method=S256\r\nCache-Control: no-store\r\nContent-Length: "
                  "0\r\nConnection: close\r\n\r\n");
}

// Only the first request for the exact start address is redirected: other addresses below
// /start/ before it, and the start address again after it, get the waiting page.
TEST_F(SignInFixture, TheStartAddressRedirectsOnce) {
    // Six targets that are not exactly the start address. The last character is flipped between A
    // and B, so "another token" always differs from the real one.
    auto others = [](const std::string& start) -> std::vector<std::pair<std::string, std::string>> {
        std::string other_token = start;
        other_token.back() = other_token.back() == 'A' ? 'B' : 'A';
        return {{"another token", other_token},
                {"the token and more", start + "A"},
                {"part of the token", start.substr(0, start.size() - 1)},
                {"the token as a folder", start + "/"},
                {"the token with a query", start + "?x=1"},
                {"no token", "/start/"}};
    };
    std::vector<std::pair<std::string, std::string>> answers;  // what, answer
    // These requests run on the opener's thread before the browser opens the URL, so each comes
    // before the one redirect.
    before_the_browser([&](const std::string& url) {
        for (const auto& [what, target] : others(loopback_target(url)))
            answers.emplace_back(what, http_get(get_request(target)));
    });
    std::string again;
    // Runs once the browser has reached the provider, that is, after the start address has been
    // used.
    browser.at_provider = [&](const std::string&) {
        again = http_get(get_request(loopback_target(browser.opened_url())));
    };
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    join_first();
    EXPECT_TRUE(browser.start_answer().starts_with(kRedirectStart)) << browser.start_answer();
    ASSERT_EQ(answers.size(), 6u);
    for (const auto& [what, answer] : answers)
        EXPECT_EQ(answer, kWaitingPage) << what;
    EXPECT_EQ(again, kWaitingPage) << "the start address a second time";
}

// Another local user can read the start address from the browser's command line as well: its
// request is closed unanswered and leaves the address to the browser.
TEST_F(SignInFixture, TheStartAddressIsNotRedirectedForAnotherUser) {
    for (const auto& c : foreign_owners()) {
        FakeBrowser one;
        std::string foreign = "not asked";
        // `foreign` keeps "not asked" if the thread never ran. An empty string means the
        // connection was closed without an answer.
        before_the_browser(one, [&foreign](const std::string& url) {
            foreign = http_get(get_request(loopback_target(url)));
        });
        // Connection 0 is the foreign thread's, since the browser opens the URL only after `first`
        // returns.
        owner_check_answers(0, c.owner);
        EXPECT_EQ(t.call("sync_login"), kSignedIn) << c.what;
        join_first();
        EXPECT_EQ(foreign, "") << c.what << " gets no answer";
        EXPECT_TRUE(one.start_answer().starts_with(kRedirectStart)) << c.what;
    }
    // Restores the kernel's check for the tests that follow.
    t.services().peer_owner = sync::peer_owner;
}

// The same with a real process of the user nobody.
TEST_F(SignInFixture, TheStartAddressIsNotRedirectedForAnotherRealUser) {
    if (!can_run_as_nobody())
        GTEST_SKIP() << "cannot run a client as the user nobody here (needs root and setpriv)";
    std::string foreign;
    before_the_browser([&foreign](const std::string& url) {
        foreign = request_as_nobody(get_request(loopback_target(url)));
    });
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    join_first();
    EXPECT_EQ(foreign, "CONNECTED\n") << "closed without an answer";
    EXPECT_TRUE(browser.start_answer().starts_with(kRedirectStart)) << browser.start_answer();
}

TEST_F(SignInFixture, NoRandomSourceNoListenerAndNoBrowser) {
    // The port is held: a sign-in that got as far as the listener would answer the port message.
    int blocker = -1;
    ASSERT_NO_FATAL_FAILURE(hold_the_sign_in_port(blocker));
    // The draws: verifier, state, start token.
    for (int failing : {1, 2, 3}) {
        int draws = 0;
        // Fails only the draw numbered `failing`. The && skips the system source on that draw, and
        // every other draw uses it.
        selkwarden_core::random::ScopedSource broken([&](std::span<std::uint8_t> out) {
            return ++draws != failing && selkwarden_core::random::system_source(out);
        });
        // The port is held, so a sign-in that reached the listener would answer the port error
        // instead. This answer shows each failed draw stops it earlier, and the browser is never
        // opened.
        EXPECT_EQ(t.call("sync_login"), error("Zufallsquelle fehlt")) << "draw " << failing;
    }
    ::close(blocker);
    EXPECT_EQ(browser.opened_url(), "");
}

TEST_F(SignInFixture, CallbackChecks) {
    struct Case {
        std::string query;
        std::size_t page;
        std::string text;
    };
    // A missing or wrong state gives the CSRF page (326 bytes). An empty code, an error reply, or
    // a code that percent-decodes to the byte 0xFF gives the no-code page (341 bytes).
    const Case cases[] = {
        {"code=abc", 326, "state stimmt nicht (CSRF-Schutz)."},
        {"state=STATEx&code=abc", 326, "state stimmt nicht (CSRF-Schutz)."},
        {"state=STATE&code=", 341, "Kein Autorisierungscode erhalten."},
        {"state=STATE&error=access_denied", 341, "Kein Autorisierungscode erhalten."},
        {"state=STATE&code=%FF", 341, "Kein Autorisierungscode erhalten."},
    };
    for (const auto& c : cases) {
        FakeBrowser one;
        one.query = c.query;
        t.shell.opener = [&one](std::string url) { return one.open(url); };
        EXPECT_EQ(t.call("sync_login"), error(c.text)) << c.query;
        ASSERT_EQ(one.pages().size(), 1u);
        auto page = one.pages()[0];
        EXPECT_EQ(std::stoul(page.substr(page.find("Content-Length: ") + 16)), c.page) << c.query;
    }
    // No failed callback reaches the token endpoint or writes a session.
    EXPECT_TRUE(t.service->seen().empty());
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
}

TEST_F(SignInFixture, ServiceFailuresAfterTheCallback) {
    // The browser's page has 374 bytes even though the token exchange fails afterwards.
    t.service->on("POST /oauth/token", [](auto&) { return reply(400, "{}"); });
    EXPECT_EQ(t.call("sync_login"), error("Token-Tausch fehlgeschlagen (400 Bad Request)."));
    EXPECT_EQ(page_length(0), 374u);
    t.service->on("POST /oauth/token",
                  [](auto&) { return reply(200, R"({"access_token":"A9"})"); });
    t.service->on("GET /userinfo", [](auto&) { return reply(200, R"({"sub":""})"); });
    EXPECT_EQ(t.call("sync_login"), error("userinfo lieferte keinen sub."));
    t.service->on("GET /userinfo", [](auto&) { return reply(403, ""); });
    EXPECT_EQ(t.call("sync_login"), error("userinfo fehlgeschlagen (403 Forbidden)."));
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
}

TEST_F(SignInFixture, PortTakenNoBrowser) {
    int blocker = -1;
    ASSERT_NO_FATAL_FAILURE(hold_the_sign_in_port(blocker));
    // The port error carries the system's text, and the browser is never opened, so the listener
    // is bound before the browser is opened.
    EXPECT_EQ(t.call("sync_login"), error("Loopback-Port 43117 belegt: Address already in use"));
    ::close(blocker);
    EXPECT_EQ(browser.opened_url(), "");
}

TEST_F(SignInFixture, NoBrowserAndAnAbandonedSignIn) {
    t.shell.opener = [](std::string) { return std::unexpected("no handler for https"); };
    EXPECT_EQ(t.call("sync_login"),
              error("Browser konnte nicht geöffnet werden: no handler for https"));
    t.shell.opener = [](std::string) { return std::expected<void, std::string>(); };
    // std::exchange installs 300 ms and returns the old limit so it can be restored. Nobody visits
    // the start address, so the wait runs out.
    const auto wait_limit =
        std::exchange(t.services().callback_wait_limit, std::chrono::milliseconds(300));
    EXPECT_EQ(t.call("sync_login"), error("Anmeldung abgebrochen."));
    // The port is free again.
    t.services().callback_wait_limit = wait_limit;
    t.shell.opener = [this](std::string url) { return browser.open(url); };
    // A third sign-in binds the same port, so the abandoned one released it.
    EXPECT_EQ(t.call("sync_login"), CommandAnswer(R"({"sub":"u-9","name":"Anna"})"));
}

// What a process of another local user could send if it learnt the sign-in's state: the callback
// with that state and a code of its own.
TEST_F(SignInFixture, ACallbackNotOfTheOwnUserIsClosedUnanswered) {
    for (const auto& c : foreign_owners()) {
        FakeBrowser one;
        one.before = {"GET /callback?state=STATE&code=evil HTTP/1.1\r\n\r\n"};
        t.shell.opener = [&one](std::string url) { return one.open(url); };
        // The browser's request for the start address comes first.
        owner_check_answers(1, c.owner);
        EXPECT_EQ(t.call("sync_login"), kSignedIn) << c.what;
        auto pages = one.pages();
        ASSERT_EQ(pages.size(), 2u) << c.what;
        EXPECT_EQ(pages[0], "") << c.what << " gets no answer";
        EXPECT_EQ(content_length(pages[1]), 374u) << c.what << ": the browser still signs in";
    }
    t.services().peer_owner = sync::peer_owner;
    EXPECT_TRUE(exchanged_only_the_browsers_code());
}

// The same with a real process of the user nobody, told apart by the kernel.
TEST_F(SignInFixture, ACallbackFromAnotherRealUserIsClosedUnanswered) {
    if (!can_run_as_nobody())
        GTEST_SKIP() << "cannot run a client as the user nobody here (needs root and setpriv)";
    std::string foreign;
    browser.at_provider = [&foreign](const std::string& authorize) {
        // Uses the real state, taken from the authorize URL the browser reached. Only the owner
        // check stops it.
        foreign = request_as_nobody("GET /callback?state=" + authorize_state(authorize) +
                                    "&code=evil HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    };
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    auto pages = browser.pages();
    EXPECT_EQ(foreign, "CONNECTED\n") << "closed without an answer";
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(content_length(pages[0]), 374u);
    EXPECT_TRUE(exchanged_only_the_browsers_code());
}

TEST_F(SignInFixture, IdleConnectionsDoNotHoldUpTheCallback) {
    // Limits far beyond what the test takes: served one after another, the first idle
    // connection alone would use up the whole wait.
    t.services().connection_read_limit = std::chrono::seconds(60);
    t.services().callback_wait_limit = std::chrono::seconds(60);
    constexpr std::size_t kIdle = 100;
    browser.silent = kIdle;
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    auto pages = browser.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(content_length(pages[0]), 374u);
    EXPECT_TRUE(exchanged_only_the_browsers_code());

    // The oldest made room for newer ones (the start address's among them), each with the
    // waiting page as if its time were up; the others were still held, unanswered, when the
    // callback ended the wait.
    auto spares = browser.spare_answers();
    ASSERT_EQ(spares.size(), kIdle);
    // The 100 idle connections plus the start address's compete for the held slots, and each one
    // past the limit evicts the oldest. With a limit of 16, for example, spares 0 to 84 get the
    // waiting page and the last 15 get nothing.
    const std::size_t made_room = kIdle + 1 - sync::kHeldConnectionLimit;
    const std::string waiting = sync::html_resp(sync::kWaitingTitle, sync::kWaitingText);
    for (std::size_t i = 0; i < kIdle; ++i)
        EXPECT_EQ(spares[i], i < made_room ? waiting : "") << "spare connection " << i;
}

TEST_F(SignInFixture, ASilentConnectionGetsTheWaitingPageWhenItsTimeIsUp) {
    std::string idle;
    // Sends nothing and reads until the listener closes it.
    before_the_browser([&idle](const std::string&) { idle = http_get(""); });
    EXPECT_EQ(t.call("sync_login"), kSignedIn);
    join_first();
    EXPECT_EQ(idle, sync::html_resp(sync::kWaitingTitle, sync::kWaitingText));
    // The browser's callback still gets its 374-byte page.
    EXPECT_EQ(page_length(0), 374u);
}

}  // namespace
}  // namespace selkwarden::testing
