#include "command_arguments.hpp"

#include <sodium.h>

#include <array>
#include <string_view>

namespace selkwarden {
namespace {

// The reader's message names the token it stopped at ("; last read: '...'"): that is a piece of
// the arguments, maybe of a master password. The message keeps everything else, including what
// the reader expected.
std::string reason_without_input(std::string_view message) {
    constexpr std::string_view kLastRead = "; last read: '";
    auto cut = message.find(kLastRead);
    if (cut == std::string_view::npos)
        return std::string(message);
    std::string reason(message.substr(0, cut));
    constexpr std::string_view kExpected = "'; expected ";
    auto tail = message.rfind(kExpected);
    if (tail == std::string_view::npos || tail < cut + kLastRead.size())
        return reason;
    // Only the reader's own token names, never text that merely looks like them.
    static constexpr std::array<std::string_view, 16> kTokenNames = {"<uninitialized>",
                                                                     "true literal",
                                                                     "false literal",
                                                                     "null literal",
                                                                     "string literal",
                                                                     "number literal",
                                                                     "'['",
                                                                     "'{'",
                                                                     "']'",
                                                                     "'}'",
                                                                     "':'",
                                                                     "','",
                                                                     "<parse error>",
                                                                     "end of input",
                                                                     "'[', '{', or a literal",
                                                                     "unknown token"};
    auto expected = message.substr(tail + kExpected.size());
    for (auto name : kTokenNames) {
        if (expected == name)
            return reason + "; expected " + std::string(name);
    }
    return reason;
}

}  // namespace

CommandArguments::CommandArguments(const shell::Invocation& call) : call_(call) {
    if (call.payload == shell::Payload::Bytes)
        return;
    try {
        parsed_ = nlohmann::ordered_json::parse(call.arguments);
    } catch (const nlohmann::json::exception& error) {
        parse_error_ = reason_without_input(error.what());
    }
}

namespace {

void wipe_strings(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        sodium_memzero(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& element : value)
            wipe_strings(element);
    }
}

}  // namespace

CommandArguments::~CommandArguments() {
    if (parsed_)
        wipe_strings(*parsed_);
}

}  // namespace selkwarden
