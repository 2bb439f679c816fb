#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "selkwarden_core/record.hpp"
#include "shell/arguments.hpp"
#include "shell/command.hpp"

namespace selkwarden {

// The page's arguments of one call, taken key by key in the command's order. Each failure is
// the shell's argument-error text for that key.
class CommandArguments {
public:
    explicit CommandArguments(const shell::Invocation& call);
    // The parsed texts may hold a master password: they are zeroed when the call ends.
    ~CommandArguments();
    CommandArguments(const CommandArguments&) = delete;
    CommandArguments& operator=(const CommandArguments&) = delete;

    template <class T>
    std::expected<T, std::string> take(std::string_view key) const {
        if (call_.payload == shell::Payload::Bytes)
            return fail(key, shell::bytes_payload_reason(call_.name, key));
        if (!parsed_)
            return fail(key, parse_error_);
        if (!parsed_->is_object())
            return fail(key, shell::missing_key_reason(call_.name, key));
        auto member = parsed_->find(key);
        if (member == parsed_->end())
            return fail(key, shell::missing_key_reason(call_.name, key));
        auto value = selkwarden_core::record::read_value<T>(*member);
        if (!value)
            return fail(key, value.error());
        return value;
    }

private:
    std::unexpected<std::string> fail(std::string_view key, std::string_view reason) const {
        return std::unexpected(shell::invalid_args_text(key, call_.name, reason));
    }

    const shell::Invocation& call_;
    std::optional<nlohmann::ordered_json> parsed_;
    std::string parse_error_;
};

}  // namespace selkwarden
