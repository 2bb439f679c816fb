// The pure parts of sign-in and sync: records, token lifetime, loopback pages and the
// callback request, the authorize URL, form and status texts.
#include <gtest/gtest.h>

#include "callback_request.hpp"
#include "http_transport.hpp"
#include "selkwarden_core/random.hpp"
#include "sign_in.hpp"
#include "sync_clock.hpp"
#include "sync_records.hpp"

namespace selkwarden::sync {
namespace {

using selkwarden_record::read_text;
using selkwarden_record::write;
using Json = nlohmann::ordered_json;

// A record reads fully or not at all. last_revision may be left out and then reads as 0.
// expires_at may be negative. Unknown keys, trailing whitespace and a five-element array are
// accepted. A missing expires_at, a null or negative last_revision, a fractional or quoted
// expires_at, a repeated key or any text after the value makes the record unreadable.
TEST(SessionRecordTest, ReadsByTheRecordRules) {
    const std::string base = R"("sub":"s","name":"n","access_token":"a","refresh_token":"r")";
    struct Case {
        std::string text;
        bool readable;
        std::uint64_t last_revision = 0;
    };
    const Case cases[] = {
        {"{" + base + R"(,"expires_at":5})", true, 0},
        {"{" + base + R"(,"expires_at":-5,"last_revision":7})", true, 7},
        {"{" + base + R"(,"expires_at":5,"extra":[1]})", true, 0},
        {"{" + base + R"(,"expires_at":5})" + "\n  ", true, 0},
        {R"(["s","n","a","r",5])", true, 0},
        {"{" + base + "}", false},
        {"{" + base + R"(,"expires_at":5,"last_revision":null})", false},
        {"{" + base + R"(,"expires_at":1.5})", false},
        {"{" + base + R"(,"expires_at":"5"})", false},
        {"{" + base + R"(,"expires_at":5,"last_revision":-1})", false},
        {"{" + base + R"(,"expires_at":5,"sub":"t"})", false},
        {"{" + base + R"(,"expires_at":5}x)", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        auto session = read_text<Session>(c.text);
        // ASSERT ends the loop at the first case whose readability differs, so last_revision is
        // compared only for a session that was actually read.
        ASSERT_EQ(session.has_value(), c.readable) << c.text;
        if (session)
            EXPECT_EQ(session->last_revision, c.last_revision) << c.text;
    }
}

TEST(SessionRecordTest, WritesSixKeysCompactlyInUtf8) {
    // Fields go in aggregate order: sub, name, access token, refresh token, expires_at,
    // last_revision. The empty refresh token and the negative expiry are still written, the umlaut
    // stays raw UTF-8, and only the quotes are escaped.
    Session session{"s", "Jörg \"J\"", "a", "", -3, 12};
    EXPECT_EQ(write(session),
              R"({"sub":"s","name":"Jörg \"J\"","access_token":"a","refresh_token":"",)"
              R"("expires_at":-3,"last_revision":12})");
}

TEST(TokenRespTest, ReadsOnlyWellTypedReplies) {
    // Only access_token is required. Without the other keys, the refresh token reads as empty and
    // expires_in as 0.
    auto minimal = read_text<TokenResp>(R"({"access_token":"x"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->refresh_token, "");
    EXPECT_EQ(minimal->expires_in, 0);
    auto full = read_text<TokenResp>(
        R"({"access_token":"x","token_type":"Bearer","id_token":"e.f.g","scope":"openid",)"
        R"("refresh_token":"r","expires_in":3600})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->expires_in, 3600);
    // These are rejected: a null refresh token, an expires_in written as a float even when it is
    // whole, a quoted number, and a reply without access_token.
    for (std::string bad :
         {R"({"access_token":"x","refresh_token":null})",
          R"({"access_token":"x","expires_in":3600.0})",
          R"({"access_token":"x","expires_in":"3600"})", R"({"refresh_token":"r"})"})
        EXPECT_FALSE(read_text<TokenResp>(bad)) << bad;
}

TEST(SyncClockTest, TheAppClockSignedAndCapped) {
    // now() takes the app clock as a callable returning unsigned seconds and clamps it into int64.
    // For example, 2^63, one past kSignedMax, comes out as the signed maximum instead of wrapping
    // negative.
    constexpr std::uint64_t kSignedMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::uint64_t app_clock;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0, 0},  // the app clock's reading before the epoch
        {1'700'000'000, 1'700'000'000},
        {kSignedMax, std::numeric_limits<std::int64_t>::max()},
        {kSignedMax + 1, std::numeric_limits<std::int64_t>::max()},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(now([&] { return c.app_clock; }), c.expected) << c.app_clock;
}

TEST(TokenLifetimeTest, ThirtySecondsMarginAndSixHundredAssumed) {
    // expires_at(now, expires_in) is now + expires_in - 30, so 1000 + 3600 - 30 = 4570. A zero or
    // negative lifetime is taken as 600, giving 1570. A 10 s lifetime gives 980, already before
    // now. The sum saturates at the int64 maximum instead of overflowing.
    EXPECT_EQ(expires_at(1000, 3600), 4570);
    EXPECT_EQ(expires_at(1000, 0), 1570);
    EXPECT_EQ(expires_at(1000, -5), 1570);
    EXPECT_EQ(expires_at(1000, 10), 980);
    EXPECT_EQ(expires_at(1000, std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());
}

// read_blob_resp and read_put_resp never fail. A missing or wrongly typed field falls back to an
// empty blob or revision 0, so -1, 1.5 and a quoted 7 all read as 0. A non-object reply gives both
// defaults, and the whole uint64 range is kept.
TEST(ServiceRepliesTest, AnyValueRulesForBlobAndRevision) {
    struct Case {
        const char* json;
        std::string blob;
        std::uint64_t revision;
    };
    const Case cases[] = {
        {R"({"blob":"b","revision":7})", "b", 7},
        {R"({"blob":5,"revision":-1})", "", 0},
        {R"({"revision":1.5})", "", 0},
        {R"({"revision":"7"})", "", 0},
        {R"({"revision":18446744073709551615})", "", 18446744073709551615u},
        {R"([1,2])", "", 0},
        {R"({})", "", 0},
    };
    for (const auto& c : cases) {
        auto value = Json::parse(c.json);
        EXPECT_EQ(read_blob_resp(value).blob, c.blob) << c.json;
        EXPECT_EQ(read_blob_resp(value).revision, c.revision) << c.json;
        EXPECT_EQ(read_put_resp(value).revision, c.revision) << c.json;
    }
    EXPECT_FALSE(read_text<MetaResp>(R"({"exists":false})"));
    EXPECT_EQ(write(BlobPutReq{0, "t", "desktop"}),
              R"({"base_revision":0,"blob":"t","device":"desktop"})");
}

// A subject must be a non-empty string, or it reads as nullopt. The name comes from name when that
// is a string, even an empty one, and wins over preferred_username. It falls back to mcname when
// name is not a string, and otherwise to the fixed default text. A non-object reply gives neither
// a subject nor a name.
TEST(ServiceRepliesTest, UserinfoSubjectAndDisplayName) {
    struct Case {
        const char* json;
        std::optional<std::string> sub;
        std::string name;
    };
    const Case cases[] = {
        {R"({"sub":"s","name":""})", "s", ""},
        {R"({"sub":"s","name":5,"mcname":"m"})", "s", "m"},
        {R"({"sub":"s","preferred_username":"p","name":"n"})", "s", "n"},
        {R"({"sub":"s"})", "s", "TovimID-Nutzer"},
        {R"({"sub":""})", std::nullopt, "TovimID-Nutzer"},
        {R"({"sub":5})", std::nullopt, "TovimID-Nutzer"},
        {R"([{"sub":"s"}])", std::nullopt, "TovimID-Nutzer"},
    };
    for (const auto& c : cases) {
        auto user = read_userinfo_resp(Json::parse(c.json));
        EXPECT_EQ(user.sub, c.sub) << c.json;
        EXPECT_EQ(user.name, c.name) << c.json;
    }
}

std::size_t content_length(const std::string& answer) {
    auto at = answer.find("Content-Length: ") + 16;
    return std::stoul(answer.substr(at));
}

TEST(LoopbackPageTest, FourPagesWithTheirLengths) {
    // Content-Length counts the bytes of the UTF-8 body, so these numbers change with any edit to
    // a page's title or text.
    EXPECT_EQ(content_length(html_resp(kWaitingTitle, kWaitingText)), 335u);
    EXPECT_EQ(content_length(html_resp(kSignedInTitle, kSignedInText)), 374u);
    EXPECT_EQ(content_length(html_resp(kErrorTitle, kWrongStateText)), 326u);
    EXPECT_EQ(content_length(html_resp(kErrorTitle, kNoCodeText)), 341u);
    std::string page = html_resp(kErrorTitle, kNoCodeText);
    EXPECT_TRUE(
        page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Content-Length: 341\r\nConnection: close\r\n\r\n<!doctype html>"));
    // This measures the body independently: everything after the blank line, minus the four bytes
    // of CRLF CRLF, must equal the declared length.
    EXPECT_EQ(page.size() - page.find("\r\n\r\n") - 4, 341u);
}

TEST(CallbackRequestTest, TargetOfTheFirstLine) {
    // The target is the second word of the first line, after any run of spaces or tabs. No word
    // before the line ends, or an empty request, gives nullopt. An invalid byte becomes the
    // replacement character U+FFFD.
    EXPECT_EQ(request_target("GET /callback?code=a HTTP/1.1\r\nHost: x\r\n"), "/callback?code=a");
    EXPECT_EQ(request_target("GET  \t/x"), "/x");
    EXPECT_EQ(request_target("GET"), std::nullopt);
    EXPECT_EQ(request_target("GET\r\n/callback"), std::nullopt);
    EXPECT_EQ(request_target(""), std::nullopt);
    EXPECT_EQ(request_target("GET /caf\xff HTTP/1.1"), "/caf\xef\xbf\xbd");
    EXPECT_TRUE(is_callback("/callbackx"));
    EXPECT_FALSE(is_callback("/Callback"));
    EXPECT_FALSE(is_callback("/"));
}

TEST(CallbackRequestTest, QueryRules) {
    struct Case {
        const char* target;
        std::string state;
        std::string code;
    };
    // Values are percent-decoded, but + stays +. A malformed escape is kept as written, and a
    // decoded value that is not valid UTF-8 becomes empty. The last occurrence of a key wins, even
    // one without =. Keys match case-sensitively and are not decoded, empty pairs are skipped, a
    // value is split at its first =, and other keys are ignored.
    const Case cases[] = {
        {"/callback?state=s&code=a%2Bb", "s", "a+b"},
        {"/callback?code=a+b", "", "a+b"},
        {"/callback?code=%zz", "", "%zz"},
        {"/callback?code=%4", "", "%4"},
        {"/callback?code=%FF", "", ""},
        {"/callback?code=%c3%a4", "", "ä"},
        {"/callback?code=abc&code", "", ""},
        {"/callback?code=x&code=abc", "", "abc"},
        {"/callback?Code=x&STATE=y", "", ""},
        {"/callback?&&state=a=b&", "a=b", ""},
        {"/callback?error=access_denied&state=s&iss=https%3A%2F%2Fid", "s", ""},
        {"/callback", "", ""},
        {"/callback?c%6fde=x", "", ""},
    };
    for (const auto& c : cases) {
        auto query = parse_callback_query(c.target);
        EXPECT_EQ(query.state, c.state) << c.target;
        EXPECT_EQ(query.code, c.code) << c.target;
    }
}

TEST(AuthorizeUrlTest, SevenKeysInOrder) {
    // The challenge's 43 characters are a 32-byte S256 digest in unpadded base64url. The check on
    // =, + and / below holds all four values to that URL-safe, unpadded alphabet.
    auto values = make_pkce_values();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->verifier.size(), 64u);
    EXPECT_EQ(values->challenge.size(), 43u);
    EXPECT_EQ(values->state.size(), 22u);
    EXPECT_EQ(values->start_token.size(), 43u);
    for (const auto& text :
         {values->verifier, values->challenge, values->state, values->start_token})
        EXPECT_EQ(text.find_first_of("=+/"), std::string::npos) << text;
    // The start URL and the redirect URI share loopback port 43117. Inside the authorize URL the
    // redirect URI is percent-encoded and the scope's space becomes %20.
    EXPECT_EQ(start_url(*values), "http://127.0.0.1:43117/start/" + values->start_token);
    EXPECT_EQ(authorize_url("https://id.x", *values),
              "https://id.x/authorize?response_type=code&client_id=selkwarden&redirect_uri=http%3A%"
              "2F%2F127.0.0.1%3A43117%2Fcallback&scope=openid%20profile&state=" +
                  values->state + "&code_challenge=" + values->challenge +
                  "&code_challenge_method=S256");
    // RFC 7636 appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizeUrlTest, NoRandomSourceNoValues) {
    // The draws: verifier, state, start token.
    for (int failing : {1, 2, 3}) {
        int draws = 0;
        // The scoped source counts each draw and fails only the one numbered failing.
        // Short-circuiting skips the system source for that draw.
        selkwarden_core::random::ScopedSource broken([&](std::span<std::uint8_t> out) {
            return ++draws != failing && selkwarden_core::random::system_source(out);
        });
        auto values = make_pkce_values();
        ASSERT_FALSE(values) << "draw " << failing;
        EXPECT_EQ(values.error(), "Zufallsquelle fehlt");
    }
}

TEST(HttpTextsTest, FormEncodingAndStatusPhrases) {
    // A space becomes +, the characters * - . _ stay, ~ is escaped as %7E, and each byte of a
    // UTF-8 character is escaped in upper-case hex.
    EXPECT_EQ(form_encode({{"a b", "x*-._~+/&="}, {"c", "ä"}}),
              "a+b=x*-._%7E%2B%2F%26%3D&c=%C3%A4");
    EXPECT_EQ(status_with_reason(400), "400 Bad Request");
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    // A code without a known reason phrase gets a placeholder phrase rather than none.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace selkwarden::sync
