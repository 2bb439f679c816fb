// Property: whatever a browser (or anything else on the loopback port) sends, the request
// target and the callback's state and code come out as well-formed UTF-8, and a value without
// '%' is taken unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "callback_request.hpp"
#include "selkwarden_core/unicode.hpp"

namespace {

bool well_formed(std::string_view text) {
    return selkwarden_core::unicode::to_well_formed(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view received(reinterpret_cast<const char*>(data), size > 4096 ? 4096 : size);
    auto target = selkwarden::sync::request_target(received);
    if (!target)
        return 0;
    if (!well_formed(*target) || target->find_first_of(" \t\r\n") != std::string::npos)
        std::abort();
    auto query = selkwarden::sync::parse_callback_query(*target);
    if (!well_formed(query.state) || !well_formed(query.code))
        std::abort();
    if (target->find('%') == std::string::npos &&
        selkwarden::sync::percent_decode_value(*target) != *target)
        std::abort();
    return 0;
}
