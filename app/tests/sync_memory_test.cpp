// After a sign-in, a sync that refreshes the tokens, a sign-out and a lock, no token is left in
// the process's heap: neither in libcurl's request and reply buffers nor in what read the
// session file. The services answer over real HTTP from a process of their own.

#include <gtest/gtest.h>

#include "curl_transport.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"
#include "session_file.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

// Long texts, searched for from byte 32 on (heap_scan.hpp).
constexpr std::string_view kFirstAccess = "access-1Qw8Er3Ty6Ui9Op2As5Df7Gh4Jk0L-FIRSTACCESS";
constexpr std::string_view kFirstRefresh = "refresh-5Zx1Cv8Bn3Mq6Wr9Et2Yu4Io7P-FIRSTREFRESH";
constexpr std::string_view kSecondAccess = "access-7Lk3Jh9Gf1Ds4Ap8Oi2Uy5Tr6E-SECONDACCESS";
constexpr std::string_view kSecondRefresh = "refresh-2Mn6Bv9Cx4Zl7Kj1Hg5Fd8S-SECONDREFRESH";

class SyncMemory : public ::testing::TestWithParam<ServiceProcess::Scheme> {};

TEST_P(SyncMemory, SignOutAndLockLeaveNoToken) {
    if (!freed_block_check::available())
        GTEST_SKIP() << "the heap of a sanitizer build is not the system allocator's";
    if (GetParam() == ServiceProcess::Scheme::Https && !ServiceProcess::https_available())
        GTEST_SKIP() << "only a test build trusts the test server's certificate";
    ServiceProcess services(GetParam(),
                            {{kFirstAccess, kFirstRefresh}, {kSecondAccess, kSecondRefresh}});
    SyncTestApp t;
    FakeBrowser browser;
    t.shell.opener = [&](std::string url) { return browser.open(url); };
    auto curl = std::make_shared<sync::Services>();
    curl->endpoints = {services.issuer(), services.api_base()};
    curl->transport =
        std::make_shared<sync::CurlTransport>(sync::CurlTransport::Schemes::AlsoPlainHttp);
    curl->connection_read_limit = std::chrono::seconds(2);
    curl->callback_wait_limit = std::chrono::seconds(60);
    t.app.set_sync_services(curl);
    t.open_cheap_vault();

    // A part of a token, too, is not to be freed unwiped; each block is searched whole.
    freed_block_check::watch({kFirstAccess.substr(0, 16), kFirstRefresh.substr(0, 16),
                              kSecondAccess.substr(0, 16), kSecondRefresh.substr(0, 16)});
    freed_block_check::arm();
    ASSERT_EQ(t.call("sync_login"), CommandAnswer(R"({"sub":"u-1","name":"Anna"})"));
    browser.pages();
    // The first tokens have expired when the sync starts: it refreshes them first.
    t.set_time(t.app.now_unix() + 7200);
    ASSERT_EQ(t.call("sync_now"), CommandAnswer(R"({"revision":1,"item_count":0})"));
    EXPECT_TRUE(sync::load_session(t.app)->access_token == kSecondAccess) << "not refreshed";
    ASSERT_EQ(t.call("sync_logout"), CommandAnswer("null"));
    ASSERT_EQ(t.call("lock_vault"), CommandAnswer("null"));
    freed_block_check::disarm();

    // Searched for before any is reported: a failure's text would be one more copy.
    const std::string_view tokens[] = {kFirstAccess, kFirstRefresh, kSecondAccess, kSecondRefresh};
    std::optional<std::size_t> copies[std::size(tokens)];
    for (std::size_t i = 0; i < std::size(tokens); ++i)
        copies[i] = heap_scan::copies(tokens[i]);
    for (std::size_t i = 0; i < std::size(tokens); ++i)
        EXPECT_EQ(copies[i], 0u) << "the heap holds " << tokens[i];
    for (std::string_view part : freed_block_check::found())
        ADD_FAILURE() << "a freed block held " << part;
    freed_block_check::watch({});
}

INSTANTIATE_TEST_SUITE_P(Schemes, SyncMemory,
                         ::testing::Values(ServiceProcess::Scheme::Http,
                                           ServiceProcess::Scheme::Https),
                         [](const auto& info) {
                             return info.param == ServiceProcess::Scheme::Http ? "Http" : "Https";
                         });

}  // namespace
}  // namespace selkwarden::testing
