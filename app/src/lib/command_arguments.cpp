#include "command_arguments.hpp"

#include <sodium.h>

namespace selkwarden {

CommandArguments::CommandArguments(const shell::Invocation& call) : call_(call) {
    if (call.payload == shell::Payload::Bytes)
        return;
    try {
        parsed_ = nlohmann::ordered_json::parse(call.arguments);
    } catch (const nlohmann::json::exception& error) {
        parse_error_ = error.what();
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
