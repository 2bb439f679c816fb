#include "sync_run.hpp"

#include <utility>

#include "session_file.hpp"
#include "token_request.hpp"

namespace selkwarden::sync {
namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool succeeded(const HttpResponse& reply) {
    return reply.status >= 200 && reply.status <= 299;
}

// Unsigned: SignedRequests adds the bearer token.
HttpRequest service_request(const Services& services, Method method, std::string_view path,
                            std::size_t max_body) {
    HttpRequest request;
    request.method = method;
    request.url = services.endpoints.api_base + std::string(path);
    request.max_body = max_body;
    return request;
}

std::expected<TokenResp, std::string> refresh_tokens(const Services& services,
                                                     std::string_view refresh_token) {
    return request_tokens(services,
                          form_encode({{"grant_type", "refresh_token"},
                                       {"refresh_token", refresh_token},
                                       {"client_id", kClientId}}),
                          [](long) { return std::string(kRefreshFailed); });
}

bool same_sign_in(const Session& a, const Session& b) {
    return a.sub == b.sub && a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

// Why a run needs another access token: the clock says the stored one has expired, or the
// vault sync service refused the one the run used.
enum class Renewal { Expired, Refused };

// The stored session with a token to use in place of `used`'s: another run's refresh when one
// came meanwhile, else this run's own. Absent when a refused token has no refresh token.
std::expected<std::optional<Session>, std::string> renew(const AppFiles& app,
                                                         const Services& services,
                                                         const WallClock& clock,
                                                         const Session& used, Renewal why) {
    // Refresh tokens rotate: a second use of one counts as theft at the provider, so only one
    // run refreshes and the others take its result.
    auto refreshing = SessionLock::take(app, SessionLock::Kind::Refresh);
    if (!refreshing)
        return fail(refreshing.error());
    auto current = load_session(app);
    if (!current)
        return fail(kNotSignedIn);
    // A refused run has spoken to the service for its account; it goes on for that one only.
    if (why == Renewal::Refused && current->sub != used.sub)
        return fail(kNotSignedIn);
    const bool another_token =
        why == Renewal::Expired || current->access_token != used.access_token;
    if (another_token && now(clock) < current->expires_at)
        return current;
    if (current->refresh_token.empty()) {
        if (why == Renewal::Refused)
            return std::optional<Session>();
        return fail(kSessionExpired);
    }
    // The provider takes the old refresh token back at this request: spend it only when the
    // new one can be stored.
    if (auto replaceable = check_session_replaceable(app); !replaceable)
        return fail(replaceable.error());

    auto tokens = refresh_tokens(services, current->refresh_token);
    if (!tokens)
        return fail(tokens.error());
    Session refreshed = *current;
    refreshed.access_token = tokens->access_token;
    if (!tokens->refresh_token.empty())
        refreshed.refresh_token = tokens->refresh_token;
    refreshed.expires_at = expires_at(now(clock), tokens->expires_in);

    auto writing = SessionLock::take(app, SessionLock::Kind::File);
    if (!writing)
        return fail(writing.error());
    auto stored = load_session(app);
    // A sign-out during the refresh wins; so does a new sign-in: of the same account its
    // tokens are used, of another the account this run was for is no longer signed in.
    if (!stored || stored->sub != current->sub)
        return fail(kNotSignedIn);
    if (!same_sign_in(*stored, *current)) {
        if (now(clock) < stored->expires_at)
            return stored;
        return fail(kSessionExpired);
    }
    if (auto saved = save_session_locked(app, refreshed); !saved)
        return fail(saved.error());
    return refreshed;
}

// The run's requests to the vault sync service, signed with the session's access token. The
// first refusal (401) in a run renews the token and sends that request once more.
class SignedRequests {
public:
    SignedRequests(const AppFiles& app, const Services& services, const WallClock& clock,
                   Session session)
        : app_(app), services_(services), clock_(clock), session_(std::move(session)) {}

    const Session& session() const { return session_; }

    std::expected<HttpResponse, std::string> send(HttpRequest request) {
        request.bearer = session_.access_token;
        auto reply = services_.transport->send(request);
        if (!reply || reply->status != 401 || renewed_)
            return reply;
        renewed_ = true;
        auto renewed = renew(app_, services_, clock_, session_, Renewal::Refused);
        if (!renewed)
            return fail(renewed.error());
        if (!*renewed)
            return reply;  // nothing to renew with: the refusal stands
        // The refused tokens are zeroed, not left in a buffer the copy would free.
        selkwarden_wipe::wipe_texts(session_.access_token);
        selkwarden_wipe::wipe_texts(session_.refresh_token);
        selkwarden_wipe::wipe_texts(request.bearer);
        session_ = **renewed;
        request.bearer = session_.access_token;
        return services_.transport->send(request);
    }

private:
    const AppFiles& app_;
    const Services& services_;
    const WallClock& clock_;
    Session session_;
    bool renewed_ = false;
};

std::expected<MetaResp, std::string> fetch_meta(SignedRequests& requests,
                                                const Services& services) {
    auto reply = requests.send(service_request(services, Method::Get, "/v1/meta", kMaxOtherReply));
    if (!reply)
        return fail(reply.error());
    if (!succeeded(*reply))
        return fail("meta (" + status_with_reason(reply->status) + ")");
    auto meta = selkwarden_record::read_text<MetaResp>(reply->body);
    if (!meta)
        return fail(decoding_error_text(meta.error()));
    return *meta;
}

std::expected<BlobResp, std::string> fetch_blob(SignedRequests& requests,
                                                const Services& services) {
    auto reply = requests.send(service_request(services, Method::Get, "/v1/blob", kMaxVaultReply));
    if (!reply)
        return fail(reply.error());
    if (reply->status == 404)
        return fail("Server meldete einen Vault, lieferte aber keinen.");
    if (!succeeded(*reply))
        return fail("blob get (" + status_with_reason(reply->status) + ")");
    auto blob = read_blob_resp_text(reply->body);
    if (!blob)
        return fail(decoding_error_text("the body is not JSON"));
    return std::move(*blob);
}

HttpRequest put_request(const Services& services, std::string_view blob,
                        std::uint64_t base_revision) {
    auto request = service_request(services, Method::Put, "/v1/blob", kMaxOtherReply);
    request.content_type = "application/json";
    request.body =
        selkwarden_record::write(BlobPutReq{base_revision, std::string(blob), "desktop"});
    return request;
}

std::expected<PutOutcome, std::string> put_outcome(
    const std::expected<HttpResponse, std::string>& reply) {
    if (!reply)
        return fail(reply.error());
    if (reply->status == 409)
        return Conflict{};
    if (!succeeded(*reply))
        return fail("blob put (" + std::to_string(reply->status) + ")");
    auto value = parse_json_body(reply->body);
    if (!value)
        return fail(value.error());
    return Stored{read_put_resp(*value).revision};
}

}  // namespace

std::expected<Session, std::string> usable_session(const AppFiles& app, const Services& services,
                                                   const WallClock& clock) {
    auto session = load_session(app);
    if (!session)
        return fail(kNotSignedIn);
    if (now(clock) < session->expires_at)
        return std::move(*session);
    auto renewed = renew(app, services, clock, *session, Renewal::Expired);
    if (!renewed)
        return fail(renewed.error());
    return std::move(**renewed);
}

std::expected<PutOutcome, std::string> put_blob(const Services& services,
                                                std::string_view access_token,
                                                std::string_view blob,
                                                std::uint64_t base_revision) {
    auto request = put_request(services, blob, base_revision);
    request.bearer = std::string(access_token);
    return put_outcome(services.transport->send(request));
}

std::expected<SyncResult, std::string> run_sync(const AppFiles& app,
                                                std::shared_ptr<const Services> services,
                                                const WallClock& clock, SecretText master_password,
                                                VaultData local, std::string local_text) {
    // The copy of the entries is dropped on every path; its texts go with it zeroed.
    struct WipeOnExit {
        VaultData& data;
        ~WipeOnExit() { selkwarden_core::model::wipe_texts(data); }
    } wipe_local{local};
    auto session = usable_session(app, *services, clock);
    if (!session)
        return fail(session.error());
    SignedRequests requests(app, *services, clock, std::move(*session));
    auto record = [&](std::uint64_t revision) {
        return update_last_rev(app, revision, requests.session().sub);
    };

    auto meta = fetch_meta(requests, *services);
    if (!meta)
        return fail(meta.error());

    if (!meta->exists) {
        auto outcome = put_outcome(requests.send(put_request(*services, local_text, 0)));
        if (!outcome)
            return fail(outcome.error());
        auto* stored = std::get_if<Stored>(&*outcome);
        if (!stored)
            return fail("Unerwarteter Konflikt beim Erst-Upload.");
        if (auto recorded = record(stored->revision); !recorded)
            return fail(recorded.error());
        return SyncResult{std::nullopt, std::nullopt, stored->revision};
    }

    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        auto download = fetch_blob(requests, *services);
        if (!download)
            return fail(download.error());
        auto vault = Vault::unlock(download->blob, master_password.view());
        if (!vault)
            return fail("Master-Passwort passt nicht zum Cloud-Vault dieses Kontos.");
        vault->merge_from(local);
        auto text = vault->serialize();
        if (!text)
            return fail(text.error().display_text());
        auto outcome =
            put_outcome(requests.send(put_request(*services, *text, download->revision)));
        if (!outcome)
            return fail(outcome.error());
        if (auto* stored = std::get_if<Stored>(&*outcome)) {
            if (auto recorded = record(stored->revision); !recorded)
                return fail(recorded.error());
            return SyncResult{std::move(*vault), std::move(*text), stored->revision};
        }
    }
    return fail("Sync-Konflikt — bitte erneut versuchen.");
}

}  // namespace selkwarden::sync
