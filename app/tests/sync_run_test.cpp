// The sync run against scripted services: token step, first upload, merge rounds, texts.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "session_file.hpp"
#include "sync_run.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

using selkwarden_core::vault::Vault;
using sync::Session;

constexpr std::string_view kPassword = TestApp::kPassword;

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

struct RunFixture : ::testing::Test {
    SyncTestApp t;
    std::expected<sync::SyncResult, std::string> run(selkwarden_core::model::VaultData local = {},
                                                     std::string text = "LOCAL") {
        return sync::run_sync(t.app, SecretText(std::string(kPassword)), std::move(local),
                              std::move(text));
    }
    void expect_error(std::string_view text) {
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), text);
    }
    Session expired(std::string refresh = "R1") {
        auto session = fresh_session(t, "A1", std::move(refresh));
        session.expires_at = t.sync_now;
        return session;
    }
    void answer_refresh(std::string body) {
        t.service->on("POST /oauth/token",
                      [body](const sync::HttpRequest&) { return reply(200, body); });
    }
};

TEST_F(RunFixture, NoSessionNoRequest) {
    expect_error("Nicht mit TovimID angemeldet.");
    EXPECT_TRUE(t.service->seen().empty());
}

TEST_F(RunFixture, TokenUsedUntilItsExpiryThenRefreshed) {
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
    auto session = fresh_session(t);
    session.expires_at = t.sync_now + 1;
    t.write_session(session);
    ASSERT_TRUE(run());
    EXPECT_EQ(t.service->count("POST /oauth/token"), 0);
    EXPECT_EQ(t.service->seen()[0].bearer, "A1");

    t.write_session(expired());
    answer_refresh(R"({"access_token":"A2","expires_in":10})");
    ASSERT_TRUE(run());
    auto seen = t.service->seen();
    auto refresh = std::find_if(seen.begin(), seen.end(),
                                [](auto& s) { return s.key == "POST /oauth/token"; });
    ASSERT_NE(refresh, seen.end());
    EXPECT_EQ(refresh->body, "grant_type=refresh_token&refresh_token=R1&client_id=selkwarden");
    EXPECT_EQ(seen.back().bearer, "A2");
    auto stored = sync::load_session(t.app);
    EXPECT_EQ(stored->access_token, "A2");
    EXPECT_EQ(stored->refresh_token, "R1") << "a reply without one keeps the stored token";
    EXPECT_EQ(stored->expires_at, t.sync_now - 20);
}

TEST_F(RunFixture, RefreshFailures) {
    t.write_session(expired(""));
    expect_error("Sitzung abgelaufen — bitte neu anmelden.");
    EXPECT_TRUE(t.service->seen().empty());

    t.write_session(expired());
    auto before = t.session_file_text();
    t.service->on("POST /oauth/token", [](auto&) { return reply(400, R"({"error":"x"})"); });
    expect_error("Token-Refresh fehlgeschlagen — bitte neu anmelden.");
    answer_refresh(R"({"access_token":"A2","expires_in":"3600"})");
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
    t.service->on("POST /oauth/token", [](auto&) { return std::unexpected("Connection refused"); });
    expect_error("Connection refused");
    EXPECT_EQ(t.session_file_text(), before);
}

TEST_F(RunFixture, MetaAndUploadStatuses) {
    t.write_session(fresh_session(t));
    t.service->on("GET /v1/meta", [](auto&) { return reply(401, ""); });
    expect_error("meta (401 Unauthorized)");
    t.service->on("GET /v1/meta", [](auto&) { return reply(200, R"({"exists":false})"); });
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();

    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(500, ""); });
    expect_error("blob put (500)");
    t.service->on("PUT /v1/blob", [](auto&) { return reply(409, ""); });
    expect_error("Unerwarteter Konflikt beim Erst-Upload.");
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 2);
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, ""); });
    result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error decoding response body: the body is not JSON");
}

TEST_F(RunFixture, FirstUploadSendsTheLocalTextAndRecordsTheRevision) {
    t.write_session(fresh_session(t));
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, "{}"); });
    auto result = run({}, "LOCAL \"TEXT\"");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->vault);
    EXPECT_FALSE(result->blob);
    EXPECT_EQ(result->revision, 0u);
    EXPECT_EQ(t.service->seen().back().body,
              R"({"base_revision":0,"blob":"LOCAL \"TEXT\"","device":"desktop"})");
    EXPECT_EQ(sync::load_session(t.app)->last_revision, 0u);
}

TEST_F(RunFixture, MergeTakesTheDownloadedFileAsBase) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({{"remote", 5}, {"both", 5}}, 6), 41);
    selkwarden_core::model::VaultData local;
    local.items.push_back(note_item("both", 9, "newer"));
    local.items.push_back(note_item("local"));
    auto result = run(local);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->vault && result->blob);
    EXPECT_EQ(result->revision, 42u);
    EXPECT_EQ(*result->blob, t.service->stored_blob());
    // Written with revision 8 (one serialize in the cheap vault, six, one more).
    EXPECT_EQ(result->vault->revision(), 9u) << "the downloaded file's revision plus one";
    ASSERT_EQ(result->vault->data().items.size(), 3u);
    EXPECT_EQ(result->vault->get_item("both")->title, "newer");
    EXPECT_EQ(sync::load_session(t.app)->last_revision, 42u);
    EXPECT_EQ(nlohmann::json::parse(t.service->seen().back().body).at("base_revision"), 41);
}

TEST_F(RunFixture, ConflictsRetryUpToFourAttempts) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
    t.service->conflicts = 3;
    ASSERT_TRUE(run());
    EXPECT_EQ(t.service->count("GET /v1/blob"), 4);
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 4);

    t.service->conflicts = 4;
    expect_error("Sync-Konflikt — bitte erneut versuchen.");
    EXPECT_EQ(t.service->count("PUT /v1/blob"), 8);
}

TEST_F(RunFixture, DownloadFailures) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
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
        t.service->on("GET /v1/blob", [&c](auto&) { return reply(c.status, c.body); });
        expect_error(c.text);
    }
}

TEST_F(RunFixture, OddDownloadRevisionUploadsOnBaseZero) {
    t.write_session(fresh_session(t));
    t.service->serve_vault(vault_with({}), 1);
    std::string text = vault_with({});
    for (std::string revision : {"-4", "1.5", "\"2\""}) {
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
    t.write_session(expired());
    t.service->no_vault();
    t.service->on("PUT /v1/blob", [](auto&) { return reply(200, R"({"revision":1})"); });
    std::atomic<int> refreshes{0};
    t.service->on("POST /oauth/token", [&](const sync::HttpRequest& request) {
        ++refreshes;
        // Slow enough that the second run finds the token expired too and has to wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (request.body.find("refresh_token=R1") == std::string::npos)
            return reply(400, R"({"error":"invalid_grant"})");
        return reply(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
    });
    std::expected<sync::SyncResult, std::string> first, second;
    std::thread a([&] { first = run(); });
    std::thread b([&] { second = run(); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(sync::load_session(t.app)->refresh_token, "R2");
}

TEST_F(RunFixture, SignOutDuringTheRefreshWins) {
    t.write_session(expired());
    t.service->no_vault();
    t.service->on("POST /oauth/token", [&](auto&) {
        EXPECT_TRUE(sync::clear_session(t.app));
        return reply(200, R"({"access_token":"A2","refresh_token":"R2"})");
    });
    expect_error("Nicht mit TovimID angemeldet.");
    EXPECT_FALSE(std::filesystem::exists(t.session_file()));
    EXPECT_EQ(t.service->count("GET /v1/meta"), 0);
}

TEST_F(RunFixture, SignInOfAnotherAccountDuringTheRunIsLeftAlone) {
    t.write_session(fresh_session(t));
    t.service->no_vault();
    Session other = fresh_session(t, "B1", "RB");
    other.sub = "user-2";
    t.service->on("PUT /v1/blob", [&](auto&) {
        t.write_session(other);
        return reply(200, R"({"revision":5})");
    });
    ASSERT_TRUE(run());
    EXPECT_EQ(t.session_file_text(), sync::session_text(other));
}

}  // namespace
}  // namespace selkwarden::testing
