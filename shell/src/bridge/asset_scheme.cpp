/*
 * Serves the "app" scheme out of the asset table. Each request's path goes through serve_asset,
 * and the status, type and decompressed body become a WebKit response that carries the content
 * security policy and a no-sniff header. register_asset_scheme hooks the handler to a web context,
 * and local_address and is_local_address build and test addresses under the one local origin.
 */
#include "asset_scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "asset_server.hpp"

namespace shell {

namespace {

constexpr const char* kScheme = "app";
// Every page and frame of the view comes from here; nothing else is loaded.
constexpr std::string_view kLocalOrigin = "app://localhost/";
// Scripts and styles from the application itself only: no frames, objects, workers, forms or
// connections elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& table = *static_cast<const AssetTable*>(data);
    auto answer = serve_asset(table, webkit_uri_scheme_request_get_path(request));
    auto* body = new std::string(std::move(answer.body));
    // The bytes borrow the string's buffer and delete the string in their free function, so the
    // body lives as long as the last reference to the bytes, including any the stream holds.
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // Once headers are set, WebKit takes the type only from them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

// The table goes in as the handler's user data with no destroy function, so nothing here frees it.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& table) {
    webkit_web_context_register_uri_scheme(context, kScheme, on_asset_request,
                                           const_cast<AssetTable*>(&table), nullptr);
}

std::string local_address(std::string_view path) {
    return std::string(kLocalOrigin) + std::string(path);
}

bool is_local_address(const char* uri) {
    return uri && std::string_view(uri).starts_with(kLocalOrigin);
}

}  // namespace shell
