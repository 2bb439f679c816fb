#include "sync_records.hpp"

namespace selkwarden::sync {
namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json& reply, std::string_view key) {
    if (!reply.is_object())
        return nullptr;
    auto found = reply.find(key);
    return found == reply.end() ? nullptr : &*found;
}

// An integer in the unsigned 64-bit range, else 0: negative, fractional and quoted numbers too.
std::uint64_t revision_of(const Json& reply) {
    const Json* value = member(reply, "revision");
    if (!value)
        return 0;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

}  // namespace

BlobResp read_blob_resp(const Json& reply) {
    BlobResp out;
    if (const Json* blob = member(reply, "blob"); blob && blob->is_string())
        out.blob = blob->get_ref<const std::string&>();
    out.revision = revision_of(reply);
    return out;
}

std::optional<BlobResp> read_blob_resp_text(std::string_view text) {
    // The record reader would take an array of values too, which is no reply object.
    auto start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text[start] == '{') {
        if (auto typed = selkwarden_record::read_text<BlobResp>(text))
            return std::move(*typed);
    }
    // A key of another type, a negative or fractional revision, a repeated key: the slow way.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return read_blob_resp(value);
}

PutResp read_put_resp(const Json& reply) {
    return PutResp{revision_of(reply)};
}

UserinfoResp read_userinfo_resp(const Json& reply) {
    UserinfoResp out;
    if (const Json* sub = member(reply, "sub");
        sub && sub->is_string() && !sub->get_ref<const std::string&>().empty())
        out.sub = sub->get_ref<const std::string&>();
    out.name = std::string(kDefaultDisplayName);
    for (std::string_view key : {"name", "preferred_username", "mcname"}) {
        if (const Json* name = member(reply, key); name && name->is_string()) {
            out.name = name->get_ref<const std::string&>();
            break;
        }
    }
    return out;
}

}  // namespace selkwarden::sync
