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

HttpRequest service_request(const Services& services, Method method, std::string_view path,
                            std::string_view access_token, std::size_t max_body) {
    HttpRequest request;
    request.method = method;
    request.url = services.endpoints.api_base + std::string(path);
    request.bearer = std::string(access_token);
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

std::expected<MetaResp, std::string> fetch_meta(const Services& services,
                                                std::string_view access_token) {
    auto reply = services.transport->send(
        service_request(services, Method::Get, "/v1/meta", access_token, kMaxOtherReply));
    if (!reply)
        return fail(reply.error());
    if (!succeeded(*reply))
        return fail("meta (" + status_with_reason(reply->status) + ")");
    auto meta = selkwarden_core::record::read_text<MetaResp>(reply->body);
    if (!meta)
        return fail(decoding_error_text(meta.error()));
    return *meta;
}

std::expected<BlobResp, std::string> fetch_blob(const Services& services,
                                                std::string_view access_token) {
    auto reply = services.transport->send(
        service_request(services, Method::Get, "/v1/blob", access_token, kMaxVaultReply));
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

}  // namespace

std::expected<Session, std::string> usable_session(const AppHandle& app, const Services& services) {
    auto session = load_session(app);
    if (!session)
        return fail(kNotSignedIn);
    if (services.clock() < session->expires_at)
        return std::move(*session);

    // Refresh tokens rotate: a second use of one counts as theft at the provider, so only one
    // run refreshes and the others take its result.
    auto refreshing = SessionLock::take(app, SessionLock::Kind::Refresh);
    if (!refreshing)
        return fail(refreshing.error());
    auto current = load_session(app);
    if (!current)
        return fail(kNotSignedIn);
    if (services.clock() < current->expires_at)
        return std::move(*current);
    if (current->refresh_token.empty())
        return fail(kSessionExpired);

    auto tokens = refresh_tokens(services, current->refresh_token);
    if (!tokens)
        return fail(tokens.error());
    Session refreshed = *current;
    refreshed.access_token = tokens->access_token;
    if (!tokens->refresh_token.empty())
        refreshed.refresh_token = tokens->refresh_token;
    refreshed.expires_at = expires_at(services.clock(), tokens->expires_in);

    auto writing = SessionLock::take(app, SessionLock::Kind::File);
    if (!writing)
        return fail(writing.error());
    auto stored = load_session(app);
    // A sign-out during the refresh wins; so does a new sign-in: of the same account its
    // tokens are used, of another the account this run was for is no longer signed in.
    if (!stored || stored->sub != current->sub)
        return fail(kNotSignedIn);
    if (!same_sign_in(*stored, *current)) {
        if (services.clock() < stored->expires_at)
            return std::move(*stored);
        return fail(kSessionExpired);
    }
    if (auto saved = save_session_locked(app, refreshed); !saved)
        return fail(saved.error());
    return refreshed;
}

std::expected<PutOutcome, std::string> put_blob(const Services& services,
                                                std::string_view access_token,
                                                std::string_view blob,
                                                std::uint64_t base_revision) {
    auto request = service_request(services, Method::Put, "/v1/blob", access_token, kMaxOtherReply);
    request.content_type = "application/json";
    request.body =
        selkwarden_core::record::write(BlobPutReq{base_revision, std::string(blob), "desktop"});
    auto reply = services.transport->send(request);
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

std::expected<SyncResult, std::string> run_sync(const AppHandle& app, SecretText master_password,
                                                VaultData local, std::string local_text) {
    // The copy of the entries is dropped on every path; its texts go with it zeroed.
    struct WipeOnExit {
        VaultData& data;
        ~WipeOnExit() { selkwarden_core::model::wipe_texts(data); }
    } wipe_local{local};
    auto services = app.sync_services();
    auto session = usable_session(app, *services);
    if (!session)
        return fail(session.error());
    const std::string& token = session->access_token;

    auto meta = fetch_meta(*services, token);
    if (!meta)
        return fail(meta.error());

    if (!meta->exists) {
        auto outcome = put_blob(*services, token, local_text, 0);
        if (!outcome)
            return fail(outcome.error());
        auto* stored = std::get_if<Stored>(&*outcome);
        if (!stored)
            return fail("Unerwarteter Konflikt beim Erst-Upload.");
        if (auto recorded = update_last_rev(app, stored->revision, token); !recorded)
            return fail(recorded.error());
        return SyncResult{std::nullopt, std::nullopt, stored->revision};
    }

    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        auto download = fetch_blob(*services, token);
        if (!download)
            return fail(download.error());
        auto vault = Vault::unlock(download->blob, master_password.view());
        if (!vault)
            return fail("Master-Passwort passt nicht zum Cloud-Vault dieses Kontos.");
        vault->merge_from(local);
        auto text = vault->serialize();
        if (!text)
            return fail(text.error().fmt());
        auto outcome = put_blob(*services, token, *text, download->revision);
        if (!outcome)
            return fail(outcome.error());
        if (auto* stored = std::get_if<Stored>(&*outcome)) {
            if (auto recorded = update_last_rev(app, stored->revision, token); !recorded)
                return fail(recorded.error());
            return SyncResult{std::move(*vault), std::move(*text), stored->revision};
        }
    }
    return fail("Sync-Konflikt — bitte erneut versuchen.");
}

}  // namespace selkwarden::sync
