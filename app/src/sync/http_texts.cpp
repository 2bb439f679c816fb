/*
 * Helpers shared by the HTTP clients: wiping a request's secrets, the status text, reading reply
 * bodies as JSON and form-encoding request bodies. None of them keeps state, and the reason table
 * is searched linearly.
 */
#include "http_transport.hpp"

#include <cstdio>
#include <utility>

#include "sync_records.hpp"

namespace selkwarden::sync {
namespace {

// The IANA HTTP status code registry's names (RFC 9110 and the RFCs it lists).
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Both fields are wiped on destruction, whatever the request's method.
HttpRequest::~HttpRequest() {
    selkwarden_wipe::wipe_texts(bearer);
    selkwarden_wipe::wipe_texts(body);
}

// Example: 404 gives "404 Not Found", and a code outside the table, such as 299, gives "299
// <unknown status code>". The modulo leaves at most three digits and a sign, so the 8-byte buffer
// always fits.
std::string status_with_reason(long status) {
    std::string_view reason = "<unknown status code>";
    for (const auto& [code, name] : kReasons) {
        if (code == status) {
            reason = name;
            break;
        }
    }
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03ld", status % 1000);
    return std::string(digits) + " " + std::string(reason);
}

std::string decoding_error_text(std::string_view detail) {
    return "error decoding response body: " + std::string(detail);
}

std::expected<nlohmann::ordered_json, std::string> parse_json_body(std::string_view body) {
    // With exceptions turned off, invalid input yields a discarded value instead of a throw. Any
    // JSON value passes, also a bare number or string.
    auto value = nlohmann::ordered_json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(decoding_error_text("the body is not JSON"));
    return value;
}

// Plain bytes stay as they are, a space becomes "+", and every other byte becomes "%" with two
// uppercase hex digits; pairs are joined by "&". Example: {"grant_type", "refresh token"} gives
// "grant_type=refresh+token", and "a&b" as a value gives "a%26b".
std::string form_encode(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto plain = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '*' || c == '-' || c == '.' || c == '_' || c == ' ';
    };
    auto append = [&](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if (plain(c)) {
                out.push_back(c == ' ' ? '+' : static_cast<char>(c));
            } else {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    };
    // A value may be a refresh token: the text is made in one block, so growing it leaves no
    // part of it behind.
    std::size_t size = 0;
    // The first pass counts the exact output: 1 per plain byte, 3 per encoded one and 2 per pair
    // for "=" and "&", which is one more than the last pair needs.
    for (const auto& [key, value] : pairs) {
        for (std::string_view text : {key, value}) {
            for (unsigned char c : text)
                size += plain(c) ? 1 : 3;
        }
        size += 2;
    }
    std::string out;
    out.reserve(size);
    for (const auto& [key, value] : pairs) {
        // "&" goes before every pair except the first, so none trails at the end.
        if (!out.empty())
            out.push_back('&');
        append(out, key);
        out.push_back('=');
        append(out, value);
    }
    return out;
}

}  // namespace selkwarden::sync
