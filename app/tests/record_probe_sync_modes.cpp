// record-probe's modes for the sign-in and sync records: "OK <compact JSON>" or "ERR <text>".
#include <optional>
#include <string>
#include <string_view>

#include "sync_records.hpp"

namespace {

using selkwarden::sync::MetaResp;
using selkwarden::sync::Session;
using selkwarden::sync::TokenResp;

template <class T>
std::string from_text(const std::string& input) {
    auto result = selkwarden_record::read_text<T>(input);
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

// Any-value replies: read by their own rules, never an error once the text is JSON.
std::string any_value(const std::string& input, bool with_blob) {
    auto value = nlohmann::ordered_json::parse(input, nullptr, false);
    if (value.is_discarded())
        return "ERR the body is not JSON";
    nlohmann::ordered_json out;
    if (with_blob) {
        auto blob = selkwarden::sync::read_blob_resp(value);
        out["blob"] = blob.blob;
        out["revision"] = blob.revision;
    } else {
        out["revision"] = selkwarden::sync::read_put_resp(value).revision;
    }
    return "OK " + out.dump();
}

}  // namespace

std::optional<std::string> extra_record_mode(std::string_view mode, const std::string& input) {
    if (mode == "session-text")
        return from_text<Session>(input);
    if (mode == "tokenresp-text")
        return from_text<TokenResp>(input);
    if (mode == "metaresp-text")
        return from_text<MetaResp>(input);
    if (mode == "blobresp-text")
        return any_value(input, true);
    if (mode == "putresp-text")
        return any_value(input, false);
    return std::nullopt;
}
