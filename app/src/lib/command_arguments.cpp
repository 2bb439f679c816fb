#include "command_arguments.hpp"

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

}  // namespace selkwarden
