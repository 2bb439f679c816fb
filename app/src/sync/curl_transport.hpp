#pragma once

#include "http_transport.hpp"

namespace selkwarden::sync {

// A new libcurl handle per request: TLS 1.2 or 1.3 against the compiled-in roots only,
// proxies from the environment as libcurl reads them, 20 s to the status and headers and again
// 20 s for the body.
class CurlTransport final : public HttpTransport {
public:
    enum class Schemes {
        HttpsOnly,
        AlsoPlainHttp,  // for a service on the loopback interface in benchmarks
    };
    explicit CurlTransport(Schemes schemes = Schemes::HttpsOnly) : schemes_(schemes) {}
    std::expected<HttpResponse, std::string> send(const HttpRequest& request) override;

private:
    Schemes schemes_;
};

}  // namespace selkwarden::sync
