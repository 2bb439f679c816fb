/*
 * Fetches an HTTPS URL with libcurl and streams the body to a caller's sink, reporting start,
 * progress and finish events and enforcing an optional size limit. The first request and every
 * redirect are held to HTTPS, with TLS 1.2 or later and peer and host verification. Extra CA
 * certificates from PEM are accepted only in builds that define SELKWARDEN_UPDATER_EXTRA_CA. A
 * Transfer carries state from the write callback back to https_fetch, which uses it to choose the
 * error text. https_get gathers the whole body in memory.
 */
#include "https_get.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "curl_setup.hpp"
#include "selkwarden_try/try.hpp"

namespace shell::updater {

namespace {

constexpr long connect_timeout_seconds = 20;
constexpr long stall_timeout_seconds = 20;  // abort when no byte arrives for this long
constexpr long max_redirects = 5;

// too_large and sink_error record why on_body returned 0, since libcurl only reports a write
// error.
struct Transfer {
    CURL* curl = nullptr;
    const HttpsRequest* request = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t received = 0;
    bool started = false;
    bool too_large = false;
    std::optional<std::string> sink_error{};
};

// Called for the first chunk and again after success, so an empty body also gets exactly one
// started event. A length of -1 means unknown and is passed as nullopt.
void announce_start(Transfer& t) {
    if (t.started)
        return;
    t.started = true;
    if (t.request->events && t.request->events->started) {
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.request->events->started(length >= 0 ? std::optional<std::uint64_t>(length)
                                               : std::nullopt);
    }
}

// Returning less than n makes libcurl abort the transfer. For example, with max_bytes 1000, 900
// received and a 200-byte chunk, 1100 exceeds 1000, so nothing of the chunk reaches the sink.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    announce_start(t);
    if (t.request->max_bytes && t.received + n > *t.request->max_bytes) {
        t.too_large = true;
        return 0;
    }
    t.received += n;
    // A returned error text stops the transfer and becomes https_fetch's error.
    t.sink_error = (*t.sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    if (t.sink_error)
        return 0;
    if (t.request->events && t.request->events->progress)
        t.request->events->progress(n);
    return n;
}

// Adds the extra CA's certificates to the store that libcurl already filled.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto& pem = *static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return CURLE_OUT_OF_MEMORY;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    // Reading stops at the end of the PEM or at the first block that does not parse. Returning
    // CURLE_SSL_CACERT_BADFILE when nothing was added fails the connection.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool is_https(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    return true;
}

}  // namespace

std::expected<void, std::string> https_fetch(const HttpsRequest& request, const BodySink& sink) {
    // Checked before libcurl is set up, so a non-HTTPS URL never reaches the network.
    if (!is_https(request.url))
        return std::unexpected("refusing a URL that is not HTTPS: " + request.url);
#ifndef SELKWARDEN_UPDATER_EXTRA_CA
    if (!request.extra_ca_pem.empty())
        return std::unexpected("an extra certificate authority is accepted by test builds only");
#endif
    if (auto ready = set_up_curl(); !ready)
        return std::unexpected("the HTTP client could not be created: " + ready.error());

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return std::unexpected("the HTTP client could not be created");
    Transfer t{.curl = curl.get(), .request = &request, .sink = &sink};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // A redirect to another scheme then ends in CURLE_UNSUPPORTED_PROTOCOL, which gets its own
    // text below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // A status of 400 or more becomes CURLE_HTTP_RETURNED_ERROR instead of a body for the sink.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // libcurl then uses no signals for its timeouts, which matters as transfers run on pool
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    // Together with LOW_SPEED_TIME, this aborts the transfer when under 1 byte per second arrives
    // for 20 seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (request.max_bytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(*request.max_bytes));
    if (!request.extra_ca_pem.empty()) {
        // A cached store would carry the extra CA over to other transfers.
        curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.extra_ca_pem);
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        announce_start(t);
        if (request.events && request.events->finished)
            request.events->finished();
        return {};
    }
    // The sink's error is checked first, because its refusal reaches libcurl only as a write
    // error.
    if (t.sink_error)
        return std::unexpected(std::move(*t.sink_error));
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        if (!request.too_large_text.empty())
            return std::unexpected(request.too_large_text);
        return std::unexpected(request.url + " answered more than " +
                               std::to_string(*request.max_bytes) + " bytes");
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected(request.url + " redirected to a URL that is not HTTPS");
    if (rc == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return std::unexpected(request.url + " answered HTTP status " + std::to_string(status));
    }
    // libcurl's error buffer is preferred because it is more specific than the code's generic
    // text.
    std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return std::unexpected("request to " + request.url + " failed: " + detail);
}

std::expected<std::vector<std::uint8_t>, std::string> https_get(const HttpsRequest& request) {
    std::vector<std::uint8_t> body;
    // The sink never reports an error, so any failure comes from the transfer itself.
    SELKWARDEN_TRY(https_fetch(request, [&](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return std::optional<std::string>();
    }));
    return body;
}

}  // namespace shell::updater
