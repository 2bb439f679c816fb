#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The blocking HTTP client of sign-in and sync, behind a seam: the real one goes out through
// libcurl, tests answer from a script.

namespace selkwarden::sync {

enum class Method { Get, Post, Put };

struct HttpRequest {
    Method method = Method::Get;
    std::string url;
    std::string bearer;        // sent as "Authorization: Bearer ..." when not empty
    std::string content_type;  // with body
    std::string body;
    std::size_t max_body = 1 << 20;  // a longer reply body fails the request

    ~HttpRequest();  // bearer and body may hold secrets
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // A transport failure (connection, TLS, proxy, time limit, a body over the cap) is the
    // client's error text. A client that cannot be made throws: the task fails as a whole.
    virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

// "404 Not Found"; "<unknown status code>" as the phrase of a code the table lacks.
std::string status_with_reason(long status);

// The text of a reply body that does not read as the expected JSON.
std::string decoding_error_text(std::string_view detail);

// A reply body read as any JSON value, or the decoding error text.
std::expected<nlohmann::ordered_json, std::string> parse_json_body(std::string_view body);

// application/x-www-form-urlencoded by the WHATWG URL standard.
std::string form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

}  // namespace selkwarden::sync
