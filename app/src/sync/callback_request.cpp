/*
 * Handles the raw HTTP exchange of a sign-in callback. request_target takes the target from the
 * request line, is_callback recognises it, and parse_callback_query picks out the state and code
 * parameters. html_resp and redirect_resp build complete response texts, headers included. A
 * decoded value that is not UTF-8 is dropped, and the texts holding state and code are wiped when
 * replaced or destroyed.
 */
#include "callback_request.hpp"

#include "selkwarden_core/unicode.hpp"
#include "sync_records.hpp"

namespace selkwarden::sync {
namespace {

bool is_white_space_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True exactly when to_well_formed leaves the bytes unchanged.
bool is_utf8(std::string_view bytes) {
    return selkwarden_core::unicode::to_well_formed(bytes) == bytes;
}

}  // namespace

// Title and text go into the markup unchanged, without escaping.
std::string html_resp(std::string_view title, std::string_view text) {
    std::string body = "<!doctype html><html><head><meta charset=utf-8><title>";
    body.append(title);
    body.append(
        "</title><style>body{background:#0e0f1a;color:#e8eaf6;font-family:system-ui;display:grid;"
        "place-items:center;height:100vh;margin:0}b{color:#7c5cff}</style></head><body><div "
        "style=text-align:center><h2><b>Selkwarden</b></h2><p>");
    body.append(text);
    body.append("</p></div></body></html>");
    std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // The byte size of the UTF-8 body, not its character count.
    out.append(std::to_string(body.size()));
    out.append("\r\nConnection: close\r\n\r\n");
    out.append(body);
    return out;
}

std::string redirect_resp(std::string_view location) {
    constexpr std::string_view kHead = "HTTP/1.1 303 See Other\r\nLocation: ";
    constexpr std::string_view kTail =
        "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Made in one block: the location carries the sign-in's state, and a grown text would leave
    // copies of it behind unwiped.
    std::string out;
    // Reserved to the exact final size, so the appends never reallocate.
    out.reserve(kHead.size() + location.size() + kTail.size());
    out.append(kHead).append(location).append(kTail);
    return out;
}

std::optional<std::string> request_target(std::string_view received) {
    // The request is passed through to_well_formed first, and the target is taken from that text.
    std::string text = selkwarden_core::unicode::to_well_formed(received);
    std::string_view line = text;
    // Only the first line counts, with one trailing CR dropped; a request without any newline is
    // read whole.
    if (auto end = line.find('\n'); end != std::string_view::npos) {
        line = line.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    // Pieces between runs of white space; a leading run makes no empty first piece.
    int piece = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_white_space_byte(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::size_t start = i;
        while (i < line.size() && !is_white_space_byte(line[i]))
            ++i;
        // For "GET /callback?code=x HTTP/1.1" the second piece is "/callback?code=x"; a line with
        // fewer than two pieces gives nullopt.
        if (++piece == 2)
            return std::string(line.substr(start, i - start));
    }
    return std::nullopt;
}

bool is_callback(std::string_view target) {
    // A plain prefix test, so "/callbacks" and "/callback/x" match as well.
    return target.starts_with("/callback");
}

CallbackQuery::~CallbackQuery() {
    selkwarden_wipe::wipe_texts(state);
    selkwarden_wipe::wipe_texts(code);
}

std::string percent_decode_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Needs two characters after the sign: "%41" becomes "A", while "a%2" or "%zz" is copied
        // literally; "+" is not turned into a space.
        if (value[i] == '%' && i + 2 < value.size()) {
            int high = hex_value(value[i + 1]);
            int low = hex_value(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

CallbackQuery parse_callback_query(std::string_view target) {
    CallbackQuery query;
    auto mark = target.find('?');
    // Without a query string both fields stay empty.
    if (mark == std::string_view::npos)
        return query;
    std::string_view rest = target.substr(mark + 1);
    for (;;) {
        auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        auto eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        // A key without "=" gets an empty value.
        std::string_view raw =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Other keys are ignored; when state or code repeats, the last one wins and the earlier
        // value is wiped first.
        if (key == "state" || key == "code") {
            std::string value = percent_decode_value(raw);
            // A value that is not UTF-8 becomes empty instead of failing the whole query.
            if (!is_utf8(value))
                value.clear();
            std::string& slot = key == "state" ? query.state : query.code;
            selkwarden_wipe::wipe_texts(slot);
            slot = std::move(value);
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return query;
}

}  // namespace selkwarden::sync
