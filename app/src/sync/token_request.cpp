/*
 * Posts a URL-encoded form to the issuer's /oauth/token endpoint and decodes the reply body into a
 * TokenResp.
 */
#include "token_request.hpp"

namespace selkwarden::sync {

std::expected<TokenResp, std::string> request_tokens(const Services& services, std::string form,
                                                     std::string (*refused)(long status)) {
    HttpRequest request;
    request.method = Method::Post;
    request.url = services.endpoints.issuer + "/oauth/token";
    request.content_type = "application/x-www-form-urlencoded";
    request.body = std::move(form);
    auto reply = services.transport->send(request);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // Only a 2xx status is decoded; for any other, the caller's `refused` turns the status into
    // the error text.
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(refused(reply->status));
    auto tokens = selkwarden_record::read_text<TokenResp>(reply->body);
    // The body holds the tokens, so it is wiped as soon as it has been read, whether decoding
    // succeeded or not.
    selkwarden_wipe::wipe_texts(reply->body);
    if (!tokens)
        return std::unexpected(decoding_error_text(tokens.error()));
    return std::move(*tokens);
}

}  // namespace selkwarden::sync
