// The sync run against scripted services: token step, first upload, merge rounds, texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <thread>

#include "session_file.hpp"
#include "sync_run.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

using selkwarden_core::vault::Vault;
using sync::Session;

// This is the cheap test vault's password, so texts built by vault_with unlock inside a run.
constexpr std::string_view kPassword = TestApp::kPassword;

// Builds a vault text from the cheap vault with one note per entry, given as id and time. Each
// extra serialize raises the written revision by one, which the merge test's revision count relies
// on.
std::string vault_with(std::vector<std::pair<std::string, std::int64_t>> entries,
                       std::uint64_t serializations = 0) {
    auto vault = Vault::unlock(cheap_vault_text(kPassword), kPassword);
    for (auto& [id, at] : entries) {
        selkwarden_core::model::VaultData data;
        data.items.push_back(note_item(id, at));
        vault->merge_from(data);
    }
    for (std::uint64_t i = 0; i < serializations; ++i)
        (void)vault->serialize();
    return *vault->serialize();
}

std::expected<sync::SyncResult, std::string> run_on(SyncTestApp& t,
                                                    selkwarden_core::model::VaultData local = {},
                                                    std::string text = "LOCAL") {
    // text is what a first upload sends, and local is what a merge combines with the downloaded
    // vault.
    return sync::run_sync(t.app, t.app.sync_services(), t.app.clock(),
                          SecretText(std::string(kPassword)), std::move(local), std::move(text));
}

// A token endpoint that takes only R1 and rotates it: A2 and R2 for an hour.
void rotate_tokens(SyncTestApp& t) {
    t.service->on("POST /oauth/token", [](const sync::HttpRequest& request) {
        // Only this exact form is accepted. A refresh with R2, or any other body, gets
        // invalid_grant.
        if (request.body != "grant_type=refresh_token&refresh_token=R1&client_id=selkwarden")
            return reply(400, R"({"error":"invalid_grant"})");
        return reply(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
    });
}

// A session whose access token expires now.
Session expired_session(const SyncTestApp& t, std::string access = "A1",
                        std::string refresh = "R1") {
    auto session = fresh_session(t, std::move(access), std::move(refresh));
    // An expiry equal to now already counts as expired. One second later the token is still used,
    // as TokenUsedUntilItsExpiryThenRefreshed shows.
    session.expires_at = t.sync_now();
    return session;
}

// Two runs at once that both need a new token: they share one refresh of R1 and both succeed.
void expect_two_runs_share_one_refresh(SyncTestApp& t) {
    // Atomic because both runs may call the handler at the same time.
    std::atomic<int> refreshes{0};
    t.service->on("POST /oauth/token", [&](const sync::HttpRequest& request) {
        ++refreshes;
        // Slow enough that the other run needs a new token too and waits for this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A second refresh would break the checks below either way: refused, it fails a run;
        // accepted, it makes the count two.
        if (request.body.find("refresh_token=R1") == std::string::npos)
            return reply(400, R"({"error":"invalid_grant"})");
        return reply(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
    });
    std::expected<sync::SyncResult, std::string> first, second;
    std::thread a([&] { first = run_on(t); });
    std::thread b([&] { second = run_on(t); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(sync::load_session(t.app)->refresh_token, "R2");
}

// "KEY BEARER" of every request, in order.
std::vector<std::string> requests_of(const SyncTestApp& t) {
    // A request without a bearer token leaves a trailing space, as in the token request entries of
    // the expected lists.
    std::vector<std::string> seen;
    for (const auto& request : t.service->seen())
        seen.push_back(request.key + " " + request.bearer);
    return seen;
}

// Each test gets its own app and scripted service. Requests seen accumulate across the runs within
// one test, as the cumulative counts below rely on.
struct RunFixture : ::testing::Test {
    SyncTestApp t;
    std::expected<sync::SyncResult, std::string> run(selkwarden_core::model::VaultData local = {},
                                                     std::string text = "LOCAL") {
        return run_on(t, std::move(local), std::move(text));
    }
    // ASSERT_FALSE returns only from this helper, so the calling test keeps going after an
    // unexpected success.
    void expect_error(std::string_view text) {
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
    }
    Session expired(std::string refresh = "R1") {
        return expired_session(t, "A1", std::move(refresh));
    }
    void answer_refresh(std::string body) {
        // Answers the same body to any request, whatever refresh token it carries.
        t.service->on("POST /oauth/token",
                      [body](const sync::HttpRequest&) { return reply(200, body); });
    }
};

TEST_F(RunFixture, NoSessionNoRequest) {
    // Without a stored session the run fails before sending anything.
    expect_error("Nicht mit TovimID angemeldet.");
    EXPECT_TRUE(t.service->seen().empty());
}

TEST_F(RunFixture, TokenUsedUntilItsExpiryThenRefreshed) {
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
    auto session = fresh_session(t);
    // With one second of validity left, the token is used as it is and no refresh is made.
    session.expires_at = t.sync_now() + 1;
    t.write_session(session);
    ASSERT_TRUE(run());
    EXPECT_EQ(t.service->count("POST /oauth/token"), 0);
    EXPECT_EQ(t.service->seen()[0].bearer, "A1");

    t.write_session(expired());
    // The reply has no refresh_token and a 10 s lifetime, so expires_at becomes now + 10 - 30,
    // twenty seconds in the past.
    answer_refresh(R"({"access_token":"A2","expires_in":10})");
    ASSERT_TRUE(run());
    auto seen = t.service->seen();
    // The first token request in the whole log belongs to this run, because the first run made
    // none.
    auto refresh = std::find_if(seen.begin(), seen.end(),
                                [](auto& s) { return s.key == "POST /oauth/token"; });
    ASSERT_NE(refresh, seen.end());
    EXPECT_EQ(refresh->body, "grant_type=refresh_token&refresh_token=R1&client_id=selkwarden");
    EXPECT_EQ(seen.back().bearer, "A2");
    auto stored = sync::load_session(t.app);
    EXPECT_EQ(stored->access_token, "A2");
    EXPECT_EQ(stored->refresh_token, "R1") << "a reply without one keeps the stored token";
    EXPECT_EQ(stored->expires_at, t.sync_now() - 20);
}

TEST_F(RunFixture, RefreshFailures) {
    // An expired session without a refresh token fails at once, with no request.
    t.write_session(expired(""));
    expect_error("Sitzung abgelaufen — bitte neu anmelden.");
    EXPECT_TRUE(t.service->seen().empty());

    t.write_session(expired());
    // Taken after writing, to show that none of the failures below changes the stored session.
    auto before = t.session_file_text();
    t.service->on("POST /oauth/token", [](auto&) { return reply(400, R"({"error":"x"})"); });
    expect_error("Token-Refresh fehlgeschlagen — bitte neu anmelden.");
    // A quoted expires_in makes the reply unreadable. It is reported as a decoding error, not as a
    // failed refresh.
    answer_refresh(R"({"access_token":"A2","expires_in":"3600"})");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
    // A transport error's text is passed through unchanged.
    t.service->on("POST /oauth/token", [](auto&) { return std::unexpected("Connection refused"); });
    expect_error("Connection refused");
    EXPECT_EQ(t.session_file_text(), before);
}

TEST_F(RunFixture, MetaAndUploadStatuses) {
    t.write_session(fresh_session(t, "A1", ""));  // a refusal without a token to renew with
    t.service->on("GET /v1/meta", [](auto&) { return reply(401, ""); });
    // Without a refresh token, a 401 is not retried and the status is reported with its reason
    // phrase.
    expect_error("meta (401 Unauthorized)");
    // A meta reply holding only exists cannot be read, which fails the run.
    t.service->on("GET /v1/meta", [](auto&) { return reply(200, R"({"exists":false})"); });
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();

    t.service->no_vault();
    // After no_vault the run takes the first-upload path, where a put status is reported without a
    // reason phrase.
    t.service->on("PUT /v1/blob", [](auto&) { return reply(500, ""); });
    expect_error("blob put (500)");
    t.service->on("PUT /v1/blob", [](auto&) { return reply(409, ""); });
    // A conflict on a first upload is not retried: each of the two runs sent exactly one put.
    expect_error("Unerwarteter Konflikt beim Erst-Upload.");
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 2);
    // A 200 with an empty body is not JSON, so the run fails.
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, ""); });
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error decoding response body: the body is not JSON");
}

TEST_F(RunFixture, FirstUploadSendsTheLocalTextAndRecordsTheRevision) {
    t.write_session(fresh_session(t));
    t.service->no_vault();
    // An empty object reads as revision 0 under the any-value rules.
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, "{}"); });
    auto result = run({}, "LOCAL \"TEXT\"");
    ASSERT_TRUE(result);
    // A first upload returns no merged vault and no blob. The local text is sent JSON-escaped with
    // base revision 0, and revision 0 is recorded.
    EXPECT_FALSE(result->vault);
    EXPECT_FALSE(result->blob);
    EXPECT_EQ(result->revision, 0u);
    EXPECT_EQ(t.service->seen().back().body,
              R"({"base_revision":0,"blob":"LOCAL \"TEXT\"","device":"desktop"})");
    EXPECT_EQ(sync::load_session(t.app)->last_revision, 0u);
}

TEST_F(RunFixture, MergeTakesTheDownloadedFileAsBase) {
    t.write_session(fresh_session(t));
    // The remote copy sits at service revision 41 and holds both at time 5. The local both is
    // newer, at time 9, and local exists only on this side.
    t.service->serve_vault(vault_with({{"remote", 5}, {"both", 5}}, 6), 41);
    selkwarden_core::model::VaultData local;
    local.items.push_back(note_item("both", 9, "newer"));
    local.items.push_back(note_item("local"));
    auto result = run(local);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->vault && result->blob);
    // The put names 41 as its base, and the run returns and records the 42 it gets back.
    EXPECT_EQ(result->revision, 42u);
    EXPECT_EQ(*result->blob, t.service->stored_blob());
    // Written with revision 8 (one serialize in the cheap vault, six, one more).
    EXPECT_EQ(result->vault->revision(), 9u) << "the downloaded file's revision plus one";
    ASSERT_EQ(result->vault->data().items.size(), 3u);
    // The newer local item wins, and the union of ids gives three items.
    EXPECT_EQ(result->vault->get_item("both")->title, "newer");
    EXPECT_EQ(sync::load_session(t.app)->last_revision, 42u);
    EXPECT_EQ(nlohmann::json::parse(t.service->seen().back().body).at("base_revision"), 41);
}

TEST_F(RunFixture, ConflictsRetryUpToFourAttempts) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
    // Three conflicts, then success. Each attempt downloads again before putting, so there are
    // four of each.
    t.service->conflicts = 3;
    ASSERT_TRUE(run());
    EXPECT_EQ(t.service->count("GET /v1/blob"), 4);
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 4);

    t.service->conflicts = 4;
    // Four conflicts use up all four attempts. The put count is cumulative: four from the run
    // above plus four.
    expect_error("Sync-Konflikt — bitte erneut versuchen.");
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 8);
}

TEST_F(RunFixture, DownloadFailures) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
    // A 404 after meta reported a vault has its own text, and other statuses carry their reason
    // phrase. A missing or non-string blob reads as empty under the any-value rules, and both such
    // replies answer the same text.
    struct Case {
        long status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {404, "", "Server meldete einen Vault, lieferte aber keinen."},
        {503, "", "blob get (503 Service Unavailable)"},
        {200, "<html>", "error decoding response body: the body is not JSON"},
        {200, R"({"revision":1})", "Master-Passwort passt nicht zum Cloud-Vault dieses Kontos."},
        {200, R"({"blob":7})", "Master-Passwort passt nicht zum Cloud-Vault dieses Kontos."},
    };
    for (const auto& c : cases) {
        // c is captured by reference. It lives in the array for the whole loop, and the handler is
        // replaced before the next case runs.
        t.service->on("GET /v1/blob", [&c](auto&) { return reply(c.status, c.body); });
        expect_error(c.text);
    }
}

TEST_F(RunFixture, OddDownloadRevisionUploadsOnBaseZero) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
    std::string text = vault_with({});
    // Each of these reads as revision 0, so the put's base is 0 rather than anything taken from
    // the reply.
    for (std::string revision : {"-4", "1.5", "\"2\""}) {
        // text and revision are captured by reference. The handler is set anew for each value
        // before its run.
        t.service->on("GET /v1/blob", [&](auto&) {
            return reply(200, R"({"blob":)" + nlohmann::json(text).dump() + R"(,"revision":)" +
                                  revision + "}");
        });
        t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":2})"); });
        ASSERT_TRUE(run()) << revision;
        EXPECT_EQ(nlohmann::json::parse(t.service->seen().back().body).at("base_revision"), 0)
            << revision;
    }
}

TEST_F(RunFixture, TwoRunsWithAnExpiredTokenMakeOneRefresh) {
    // The token is expired and the account has no vault, so each run needs a refresh before its
    // first-upload put.
    t.write_session(expired());
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
    expect_two_runs_share_one_refresh(t);
}

TEST_F(RunFixture, SignOutDuringTheRefreshWins) {
    t.write_session(expired());
    t.service->no_vault();
    // Clears the session while the refresh is in flight. The run must then drop the new tokens
    // instead of writing a session back.
    t.service->on("POST /oauth/token", [&](auto&) {
        EXPECT_TRUE(sync::clear_session(t.app));
        return reply(200, R"({"access_token":"A2","refresh_token":"R2"})");
    });
    // The run fails with the same text as having no session, leaves no session file and never
    // reaches meta.
    expect_error("Nicht mit TovimID angemeldet.");
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
    EXPECT_EQ(t.service->count("GET /v1/meta"), 0);
}

// A put handler writes another session in the middle of the run. The first case's sub matches the
// run's session and takes the run's revision 5. The user-2 case expects 3, so the run's 5 is not
// written over another account's session.
TEST(RunSessionTest, ASignInDuringTheRunGetsTheRevisionWhenItIsOfTheSameAccount) {
    struct Case {
        std::string sub;
        std::uint64_t recorded;
    };
    // The same account signed in anew (other tokens), or another account signed in.
    const Case cases[] = {{"user-1", 5}, {"user-2", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        SyncTestApp t;
        t.write_session(fresh_session(t));
        t.service->no_vault();
        Session since = fresh_session(t, "B1", "RB");
        since.sub = c.sub;
        t.service->on("PUT /v1/blob", [&](auto&) {
            t.write_session(since);
            return reply(200, R"({"revision":5})");
        });
        ASSERT_TRUE(run_on(t));
        // The expected file is the mid-run session with only last_revision set, so the run's own
        // tokens never overwrite it.
        since.last_revision = c.recorded;
        EXPECT_EQ(t.session_file_text(), sync::session_text(since));
    }
}

// Before a refresh, the run makes sure the session can be stored. If it cannot, the run fails with
// the file-system error, sends no token request and leaves R1 in place for a later run.
TEST(RunSessionTest, NoRefreshIsSpentThatCouldNotBeStored) {
    struct Case {
        const char* why;
        void (*make_unwritable)(SyncTestApp&);
        std::string text;
    };
    const Case cases[] = {
        {"read-only data directory",
         [](SyncTestApp& t) {
             t.files.enforce_owner_modes();
             ::chmod(t.data_directory().c_str(), 0500);
         },
         "Permission denied"},
        {"another user's file",
         [](SyncTestApp& t) { t.files.fail(FailingFileSystem::Call::Chmod, EPERM); },
         "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SyncTestApp t;
        t.service->no_vault();
        t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
        // One refresh that could be stored first, as earlier runs leave the directory; its
        // token lives 1 s, so the next run refreshes again.
        t.write_session(expired_session(t, "A0", "R0"));
        t.service->on("POST /oauth/token", [](auto&) {
            // With the 30 s margin, expires_in 1 puts expires_at 29 s in the past.
            return reply(200, R"({"access_token":"A1","refresh_token":"R1","expires_in":1})");
        });
        ASSERT_TRUE(run_on(t));
        rotate_tokens(t);
        auto before = t.session_file_text();
        // Counted after the first run's refresh, so the check below shows that the failing run
        // made none.
        const int refreshes = t.service->count("POST /oauth/token");

        c.make_unwritable(t);
        auto result = run_on(t);
        ::chmod(t.data_directory().c_str(), 0700);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(t.service->count("POST /oauth/token"), refreshes);
        EXPECT_EQ(t.session_file_text(), before);

        // Removes the injected chmod failure; the directory mode is already back to 0700.
        t.files.heal();
        ASSERT_TRUE(run_on(t)) << "R1 was kept for a run that can store its successor";
        EXPECT_EQ(sync::load_session(t.app)->refresh_token, "R2");
    }
}

// A session file at mode 0400 still takes the rotated tokens, and the file ends at mode 0600.
TEST(RunSessionTest, AReadOnlySessionFileTakesTheRefreshedTokens) {
    SyncTestApp t;
    t.files.enforce_owner_modes();
    t.service->no_vault();
    rotate_tokens(t);
    t.write_session(expired_session(t));
    ::chmod(t.session_file().c_str(), 0400);
    auto result = run_on(t);
    ASSERT_TRUE(result) << result.error();
    auto stored = sync::load_session(t.app);
    EXPECT_EQ(stored->access_token, "A2");
    EXPECT_EQ(stored->refresh_token, "R2");
    EXPECT_EQ(stored->last_revision, 1u);
    EXPECT_EQ(mode_of(t.session_file()), 0600u);
}

// The service refuses A1 from the first request of `key` on, as it does a token revoked early
// or judged expired by a clock ahead of this one.
struct Refusal {
    std::string key;
    bool remote;  // the account holds a vault: a merge run, else a first upload
};

// A merge case serves a vault at revision 7, so its put ends at 8; a first upload ends at revision
// 1, as the cases below expect.
void set_up_refusal(SyncTestApp& t, const Refusal& refusal) {
    t.write_session(fresh_session(t));
    if (refusal.remote)
        t.service->serve_vault(vault_with({}), 7);
    else
        t.service->no_vault();
    // The service refuses A1 from the first request of key on, and the token endpoint rotates R1
    // to A2 and R2.
    t.service->refuse_token("A1", refusal.key);
    rotate_tokens(t);
}

// One 401 brings exactly one refresh. Then only the refused request is sent again with A2; the
// earlier requests are not repeated.
TEST(RunRefusedTokenTest, RefreshedOnceAndTheRefusedRequestRepeated) {
    const std::string token = "POST /oauth/token ";
    struct Case {
        Refusal refusal;
        std::vector<std::string> requests;
        std::uint64_t revision;
    };
    const Case cases[] = {
        {{"GET /v1/meta", true},
         {"GET /v1/meta A1", token, "GET /v1/meta A2", "GET /v1/blob A2", "PUT /v1/blob A2"},
         8},
        {{"GET /v1/blob", true},
         {"GET /v1/meta A1", "GET /v1/blob A1", token, "GET /v1/blob A2", "PUT /v1/blob A2"},
         8},
        {{"PUT /v1/blob", true},
         {"GET /v1/meta A1", "GET /v1/blob A1", "PUT /v1/blob A1", token, "PUT /v1/blob A2"},
         8},
        {{"PUT /v1/blob", false},
         {"GET /v1/meta A1", "PUT /v1/blob A1", token, "PUT /v1/blob A2"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.key + (c.refusal.remote ? " in a merge" : " as first upload"));
        SyncTestApp t;
        set_up_refusal(t, c.refusal);
        auto result = run_on(t);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->revision, c.revision);
        EXPECT_EQ(requests_of(t), c.requests);
        auto seen = t.service->seen();
        auto refused =
            std::find_if(seen.begin(), seen.end(), [&](auto& r) { return r.key == c.refusal.key; });
        // The repeat sits two entries after the refusal, with the token request between them. This
        // bound keeps the +2 inside the log.
        ASSERT_LT(refused + 2, seen.end());
        EXPECT_EQ(refused->body, (refused + 2)->body) << "the same request again";
        auto stored = sync::load_session(t.app);
        EXPECT_EQ(stored->access_token, "A2");
        EXPECT_EQ(stored->refresh_token, "R2");
        // An hour's lifetime less the 30 s margin: 3600 - 30 = 3570.
        EXPECT_EQ(stored->expires_at, t.sync_now() + 3570);
        EXPECT_EQ(stored->last_revision, c.revision);
        EXPECT_EQ(t.service->stored_revision(), c.revision) << "stored once";
    }
}

// When A2 is refused as well, there is no second refresh. The request's own error text ends the
// run: meta and blob get with a reason phrase, put without. R2 stays stored.
TEST(RunRefusedTokenTest, ASecondRefusalAnswersTheRequestsText) {
    struct Case {
        Refusal refusal;
        std::string text;
    };
    const Case cases[] = {
        {{"GET /v1/meta", true}, "meta (401 Unauthorized)"},
        {{"GET /v1/blob", true}, "blob get (401 Unauthorized)"},
        {{"PUT /v1/blob", true}, "blob put (401)"},
        {{"PUT /v1/blob", false}, "blob put (401)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.key + (c.refusal.remote ? " in a merge" : " as first upload"));
        SyncTestApp t;
        set_up_refusal(t, c.refusal);
        t.service->refuse_token("A2");
        auto result = run_on(t);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(t.service->count("POST /oauth/token"), 1);
        EXPECT_EQ(t.service->count(c.refusal.key), 2);
        EXPECT_EQ(sync::load_session(t.app)->refresh_token, "R2") << "the refresh stays stored";
    }
}

// A refused token that cannot be renewed ends the run at meta without sending meta again. This
// holds with no refresh token, with a refresh the endpoint rejects, and when the new tokens could
// not be stored; in that last case no token request is made at all.
TEST(RunRefusedTokenTest, NoRenewalAnswersWithoutARepeat) {
    struct Case {
        const char* why;
        std::string refresh_token;
        void (*prepare)(SyncTestApp&);
        std::string text;
        int refreshes;
    };
    const Case cases[] = {
        {"no refresh token", "", [](SyncTestApp&) {}, "meta (401 Unauthorized)", 0},
        {"refresh refused", "R-revoked", [](SyncTestApp&) {},
         "Token-Refresh fehlgeschlagen — bitte neu anmelden.", 1},
        {"new tokens could not be stored", "R1",
         [](SyncTestApp& t) { t.files.fail(FailingFileSystem::Call::Chmod, EPERM); },
         "Operation not permitted", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SyncTestApp t;
        t.write_session(fresh_session(t, "A1", c.refresh_token));
        t.service->no_vault();
        t.service->refuse_token("A1");
        rotate_tokens(t);
        auto before = t.session_file_text();
        c.prepare(t);
        auto result = run_on(t);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(t.service->count("POST /oauth/token"), c.refreshes);
        EXPECT_EQ(t.service->count("GET /v1/meta"), 1);
        // None of these cases changes the stored session.
        EXPECT_EQ(t.session_file_text(), before);
    }
}

// With A1 refused from the first request on, both runs get a 401 at meta and share one refresh.
TEST(RunRefusedTokenTest, TwoRunsRefusedTogetherMakeOneRefresh) {
    SyncTestApp t;
    t.write_session(fresh_session(t));
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
    t.service->refuse_token("A1");
    expect_two_runs_share_one_refresh(t);
}

}  // namespace
}  // namespace selkwarden::testing
