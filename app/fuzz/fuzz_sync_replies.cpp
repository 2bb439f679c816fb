// Property: the readers of the session file and of the services' replies never crash, and a
// session or token reply that reads is written back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync_records.hpp"

namespace {

using selkwarden_record::read_text;
using selkwarden_record::write;

template <class T>
void round_trip(std::string_view text) {
    auto first = read_text<T>(text);
    if (!first)
        return;
    std::string written = write(*first);
    auto second = read_text<T>(written);
    if (!second || write(*second) != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<selkwarden::sync::Session>(text);
    round_trip<selkwarden::sync::TokenResp>(text);
    round_trip<selkwarden::sync::MetaResp>(text);
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded())
        return 0;
    auto blob = selkwarden::sync::read_blob_resp(value);
    if (!blob.blob.empty() && !(value.is_object() && value.contains("blob")))
        std::abort();
    (void)selkwarden::sync::read_put_resp(value);
    auto user = selkwarden::sync::read_userinfo_resp(value);
    if (user.sub && user.sub->empty())
        std::abort();
    return 0;
}
