/*
 * Sends one HTTP request through a fresh libcurl easy handle and turns the outcome into an
 * HttpResponse or an error text. send configures the handle, then libcurl drives three callbacks
 * that share one Transfer: on_header reserves room and marks the end of each header block, on_body
 * collects the body under the size cap, and on_progress aborts the transfer when a time limit
 * passes. After curl_easy_perform returns, send reads the Transfer's flags to choose the error
 * text. Header lines that may carry the bearer token are wiped before libcurl frees them.
 */
#include "curl_transport.hpp"

#include <curl/curl.h>

#include <strings.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "curl_setup.hpp"
#include "endpoints.hpp"
#include "selkwarden_try/try.hpp"
#include "sync_records.hpp"

namespace selkwarden::sync {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHeadersLimit = std::chrono::seconds(20);
constexpr auto kBodyLimit = std::chrono::seconds(20);

// State shared by the three callbacks through the user pointer of one transfer; `timed_out` stays
// null until on_progress aborts, and then it names the limit that passed.
struct Transfer {
    const HttpRequest* request = nullptr;
    std::string body;
    bool too_large = false;
    bool headers_done = false;
    Clock::time_point started = Clock::now();
    Clock::time_point headers_at{};
    const char* timed_out = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // A vault file is megabytes: room for the announced body at once, not by doubling.
    constexpr std::string_view kLength = "content-length:";
    if (n > kLength.size() && strncasecmp(data, kLength.data(), kLength.size()) == 0) {
        // An unreadable length reads as 0, and one too large for unsigned long long reads as
        // ULLONG_MAX, which exceeds any cap, so nothing is reserved.
        unsigned long long announced = std::strtoull(data + kLength.size(), nullptr, 10);
        if (announced <= t.request->max_body)
            t.body.reserve(static_cast<std::size_t>(announced));
    }
    // The empty line closes a header block; a 1xx block is followed by the real one, so the
    // body's time starts anew with the last.
    if (n <= 2) {
        t.headers_done = true;
        t.headers_at = Clock::now();
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Returning fewer bytes than were given makes libcurl abort with a write error, and too_large
    // lets send report the size instead. With the default cap of 1048576 bytes, 1048000 bytes held
    // plus a 1000-byte chunk gives 1049000, which is over the cap.
    if (t.body.size() + n > t.request->max_body) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    // libcurl calls this repeatedly while the transfer runs, also while no data moves, so a
    // stalled server is noticed. A nonzero return aborts the transfer, and send then reads
    // timed_out.
    if (!t.headers_done && now - t.started > kHeadersLimit) {
        t.timed_out = "Operation timed out: no status and headers within 20 seconds";
        return 1;
    }
    if (t.headers_done && now - t.headers_at > kBodyLimit) {
        t.timed_out = "Operation timed out: the body did not arrive within 20 seconds";
        return 1;
    }
    return 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        // The authorization line holds the token.
        for (curl_slist* node = list; node; node = node->next)
            selkwarden_wipe::wipe_bytes(node->data, std::strlen(node->data));
        curl_slist_free_all(list);
    }
    // curl_slist_append copies the line; on failure it returns null and leaves the old list in
    // place, so `list` still owns every node for the destructor.
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            throw std::runtime_error("the HTTP client could not be created");
        list = grown;
    }
};

}  // namespace

std::expected<HttpResponse, std::string> CurlTransport::send(const HttpRequest& request) {
    if (!shell::set_up_curl())
        throw std::runtime_error("the HTTP client could not be created");

    // The blob below points into `roots` without copying it, so `roots` must outlive
    // curl_easy_perform; it lives until send returns.
    std::string roots = SELKWARDEN_TRY(trusted_roots());

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle)
        throw std::runtime_error("the HTTP client could not be created");
    CURL* c = handle.get();
    Transfer t;
    t.request = &request;
    char error[CURL_ERROR_SIZE] = {};

    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                     schemes_ == Schemes::HttpsOnly ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The plain value sets the minimum, TLS 1.2, and the MAX value sets the ceiling, TLS 1.3.
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
                     long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl check that the certificate names the URL's host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the compiled-in roots: neither the system store nor libcurl's default path.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // libcurl fails with CURLE_FILESIZE_EXCEEDED when the server announces a larger body; on_body
    // catches a body whose length was not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_body));

    HeaderList headers;
    std::string authorization;
    if (!request.bearer.empty()) {
        authorization = "Authorization: Bearer " + request.bearer;
        headers.add(authorization);
        // The list holds its own copy, so this one can be wiped now; the list's copy is wiped when
        // `headers` is destroyed.
        selkwarden_wipe::wipe_texts(authorization);
    }
    if (request.method != Method::Get) {
        headers.add("Content-Type: " + request.content_type);
        // libcurl uses this buffer without copying it, and `request` outlives the perform call.
        // Setting POSTFIELDS makes the request a POST unless PUT is set below.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        if (request.method == Method::Put)
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
        // No "Expect: 100-continue" pause before a large upload.
        headers.add("Expect:");
    }
    // When no header was added, the list is null and libcurl sends only its default headers.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status, std::move(t.body)};
    }
    // The size check comes first: an abort by on_body and a refusal of the announced length both
    // mean the cap, whatever code libcurl returned.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("the reply of " + request.url + " is larger than " +
                               std::to_string(request.max_body) + " bytes");
    if (t.timed_out)
        return std::unexpected(std::string(t.timed_out));
    // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
    // text for the code is used.
    return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
}

}  // namespace selkwarden::sync
