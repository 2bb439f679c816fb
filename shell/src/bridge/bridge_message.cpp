/*
 * Turns one call, posted by a page as JSON text, into an Invocation. The text must be UTF-8 and a
 * JSON object whose "token" matches the window's token, with string members "cmd", "payload" and
 * "data", and a payload of "json" or "bytes". The "data" member is zeroed on each path after it
 * has been found.
 */
#include "shell/bridge_message.hpp"

#include <glib.h>
#include <string.h>

#include <nlohmann/json.hpp>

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

// Points into the parsed object so the caller can zero the member in place; {"cmd": 3} yields
// null, like a missing key.
std::string* string_member(nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<std::string&>() : nullptr;
}

// The arguments may carry a master password: the reader's copy goes as soon as it is taken.
void wipe(std::string* text) {
    if (text)
        explicit_bzero(text->data(), text->size());
}

}  // namespace

std::expected<Invocation, std::string> parse_bridge_message(std::string_view message,
                                                            std::string_view token) {
    if (!g_utf8_validate_len(message.data(), message.size(), nullptr))
        return std::unexpected(std::string("malformed call: the text is not well-formed UTF-8"));
    // A lone surrogate arrives escaped ("\ud800"); the reader refuses it like any malformed text.
    auto envelope = nlohmann::json::parse(message, nullptr, false);
    if (envelope.is_discarded())
        return std::unexpected(
            std::string("malformed call: not a JSON text of well-formed Unicode"));
    if (!envelope.is_object())
        return std::unexpected(std::string("malformed call"));
    auto* data = string_member(envelope, "data");
    const auto* sent_token = string_member(envelope, "token");
    // An empty expected token refuses every call.
    if (token.empty() || !sent_token || !same_secret(*sent_token, token)) {
        wipe(data);
        return std::unexpected(std::string(kForeignCallText));
    }
    const auto* name = string_member(envelope, "cmd");
    const auto* payload = string_member(envelope, "payload");
    if (!name || !payload || !data || (*payload != "json" && *payload != "bytes")) {
        wipe(data);
        return std::unexpected(std::string("malformed call"));
    }

    Invocation call;
    call.name = *name;
    if (*payload == "bytes") {
        call.payload = Payload::Bytes;
        gsize length = 0;
        // The decoded bytes are copied into the arguments, then the decoder's buffer is zeroed
        // before it is freed.
        guchar* bytes = g_base64_decode(data->c_str(), &length);
        call.arguments.assign(reinterpret_cast<const char*>(bytes), length);
        explicit_bzero(bytes, length);
        g_free(bytes);
    } else {
        call.arguments = *data;
    }
    wipe(data);
    return call;
}

}  // namespace shell
