#include "web_view_bridge.hpp"

#include <jsc/jsc.h>
#include <sys/random.h>

#include <string_view>
#include <utility>

#include "bridge_message.hpp"
#include "bridge_responder.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace shell {

extern const std::string_view kBridgeInitScript;

namespace {

constexpr const char* kMessageHandler = "selkwarden";

// The secret that ties a call to the bridge script of the window's top frame; empty when the
// system has no randomness to give.
std::string bridge_token() {
    unsigned char random[16];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    selkwarden_wipe::wipe_bytes(random, sizeof random);
    return token;
}

// A JS string of text's bytes, NULs included.
JSCValue* js_text(JSCContext* js, const std::string& text) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    return value;
}

// The bridge's answer to one call: [ok, text].
JSCValue* js_answer(JSCContext* js, bool ok, const std::string& text) {
    GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(items, jsc_value_new_boolean(js, ok ? TRUE : FALSE));
    g_ptr_array_add(items, js_text(js, text));
    JSCValue* array = jsc_value_new_array_from_garray(js, items);
    g_ptr_array_unref(items);
    return array;
}

// Answers the page's reply; it holds the reply until the responder drops it on the main loop.
BridgeResponder::Deliver reply_to(WebKitScriptMessageReply* reply, JSCContext* js) {
    std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                   webkit_script_message_reply_unref);
    std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(js)), g_object_unref);
    // Always a reply of [ok, text]: a rejected reply reaches a page driven by WebDriver as a
    // script error instead of a rejection the page can catch.
    return [held, context](bool ok, const std::string& text) {
        JSCValue* value = js_answer(context.get(), ok, text);
        webkit_script_message_reply_return_value(held.get(), value);
        g_object_unref(value);
    };
}

// What the message handler of one view holds.
struct Bridge {
    std::string token;  // known to the top frame's bridge script only
    MainQueue& queue;
    BridgeCall on_call;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    JSCContext* js = jsc_value_get_context(message);
    auto call = read_bridge_message(message, bridge->token);
    if (!call) {
        JSCValue* answer = js_answer(js, false, call.error());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }
    auto responder =
        std::make_shared<BridgeResponder>(bridge->queue, call->name, reply_to(reply, js));
    bridge->on_call(std::move(*call), std::move(responder));
    return TRUE;
}

}  // namespace

std::expected<WebKitUserContentManager*, std::string> new_bridge_content(MainQueue& queue,
                                                                         BridgeCall on_call) {
    std::string token = bridge_token();
    if (token.empty())
        return std::unexpected(
            std::string("the command bridge cannot be registered: no randomness"));
    // Dropped with the content manager.
    auto* bridge = new Bridge{std::move(token), queue, std::move(on_call)};

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect_data(
        content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
        G_CALLBACK(on_message), bridge,
        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); }, GConnectFlags(0));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kMessageHandler, nullptr)) {
        g_object_unref(content);
        return std::unexpected(std::string("the command bridge cannot be registered"));
    }
    // The script is one function expression (its formatter ends it with ";"), called with the
    // token; the token is hex, so nothing else reaches the source.
    std::string_view body = kBridgeInitScript;
    while (!body.empty() && (body.back() == ';' || g_ascii_isspace(body.back())))
        body.remove_suffix(1);
    const std::string script = "(" + std::string(body) + ")('" + bridge->token + "');";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    return content;
}

void deliver_to_channel(WebKitWebView* view, std::uint32_t channel, const std::string& event_json) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "id", "u", channel);
    g_variant_dict_insert(&args, "message", "s", event_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "window.__selkwarden.__deliver(id, message);", -1, g_variant_dict_end(&args), nullptr,
        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
