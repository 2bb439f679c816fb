/*
 * Reads a call posted as a JavaScript object into an Invocation. read_bridge_message copies the
 * string members "token", "cmd", "payload" and "data", refusing any with a lone surrogate.
 * parse_bridge_message then checks them through take_call and wipes every copied member whatever
 * the outcome. take_call checks UTF-8 first, then the token, then the shape, so a message with a
 * wrong token gets the foreign-call text whatever else it lacks.
 */
#include "bridge_message.hpp"

#include <glib.h>
#include <jsc/jsc.h>

#include "selkwarden_wipe/wipe.hpp"

namespace shell {
namespace {

// Unequal lengths return at once; otherwise every byte pair is XORed into one accumulator, so the
// loop never stops at the first mismatch.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The arguments may carry a master password, the token is the window's secret.
void wipe(BridgeMessage& message) {
    // Only members that are present are cleared; absent ones are skipped.
    for (auto* text : {&message.token, &message.cmd, &message.payload, &message.data})
        if (*text)
            selkwarden_wipe::wipe_texts(**text);
}

// Unlike g_utf8_validate's, a NUL is a character like any other here.
bool well_formed(const std::optional<std::string>& text) {
    if (!text)
        return true;
    const std::string_view rest(*text);
    // Checks each NUL-separated run in turn: for "a\0", "a" is checked, then start becomes 2 and
    // the empty last run is checked, which passes.
    for (std::size_t start = 0;;) {
        const auto nul = rest.find('\0', start);
        const auto end = nul == std::string_view::npos ? rest.size() : nul;
        if (!g_utf8_validate_len(rest.data() + start, end - start, nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        start = nul + 1;
    }
}

std::expected<Invocation, std::string> take_call(BridgeMessage& message, std::string_view token) {
    if (!well_formed(message.token) || !well_formed(message.cmd) || !well_formed(message.payload) ||
        !well_formed(message.data))
        return std::unexpected(std::string("malformed call: the text is not well-formed UTF-8"));
    // An empty expected token refuses every call.
    if (token.empty() || !message.token || !same_secret(*message.token, token))
        return std::unexpected(std::string(kForeignCallText));
    const auto& payload = message.payload;
    if (!message.cmd || !payload || !message.data || (*payload != "json" && *payload != "bytes"))
        return std::unexpected(std::string("malformed call"));

    Invocation call;
    call.name = *message.cmd;
    if (*payload == "bytes") {
        call.payload = Payload::Bytes;
        gsize length = 0;
        guchar* bytes = g_base64_decode(message.data->c_str(), &length);
        call.arguments.assign(reinterpret_cast<const char*>(bytes), length);
        selkwarden_wipe::wipe_bytes(bytes, length);
        g_free(bytes);
    } else {
        // Moved, not copied; whatever is left in data is cleared by the wipe that follows
        // take_call.
        call.arguments = std::move(*message.data);
    }
    return call;
}

enum class Member { Missing, Text, IllFormed };

// A string member of the posted object, whole: jsc's conversion to UTF-8 ends a text at its
// first lone surrogate, so such a text is told apart instead of read.
Member read_member(JSCValue* object, const char* name, std::optional<std::string>& out) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    Member member = Member::Missing;
    if (value && jsc_value_is_string(value)) {
        // A missing method or a result that is not a boolean counts as ill-formed, so the member
        // is refused rather than cut short at the surrogate.
        JSCValue* checked = jsc_value_object_invoke_method(value, "isWellFormed", G_TYPE_NONE);
        const bool whole =
            checked && jsc_value_is_boolean(checked) && jsc_value_to_boolean(checked);
        if (checked)
            g_object_unref(checked);
        if (!whole) {
            member = Member::IllFormed;
        } else if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // The exact byte count is used, so NULs inside the text are kept.
            out.emplace(data ? data : "", size);
            // The shell's own copy is the one just made.
            if (data)
                selkwarden_wipe::wipe_bytes(const_cast<char*>(data), size);
            g_bytes_unref(bytes);
            member = Member::Text;
        }
    }
    if (value)
        g_object_unref(value);
    return member;
}

}  // namespace

// The Invocation holds its own copies, so the message is wiped on success and failure alike.
std::expected<Invocation, std::string> parse_bridge_message(BridgeMessage& message,
                                                            std::string_view token) {
    auto call = take_call(message, token);
    wipe(message);
    return call;
}

std::expected<Invocation, std::string> read_bridge_message(JSCValue* message,
                                                           std::string_view token) {
    if (!message || !jsc_value_is_object(message))
        return std::unexpected(std::string("malformed call"));
    BridgeMessage texts;
    bool ill_formed = false;
    // Every member is read even after one proves ill-formed, so all copies made are wiped together
    // below.
    for (auto [name, text] : {std::pair{"token", &texts.token}, std::pair{"cmd", &texts.cmd},
                              std::pair{"payload", &texts.payload}, std::pair{"data", &texts.data}})
        ill_formed |= read_member(message, name, *text) == Member::IllFormed;
    if (ill_formed) {
        wipe(texts);
        return std::unexpected(std::string("malformed call: a text is not well-formed Unicode"));
    }
    return parse_bridge_message(texts, token);
}

}  // namespace shell
