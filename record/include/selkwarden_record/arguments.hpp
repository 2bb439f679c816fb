#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "selkwarden_record/record.hpp"

// A record as the arguments of a command: one JSON object whose fields are taken one at a time
// in declaration order, each read by the parsed-value rules (see record.hpp); the first that is
// missing or cannot be read ends the reading. Other keys are not looked at, and a record without
// fields reads nothing at all.

namespace selkwarden_record {

struct ArgumentFault {
    enum class Kind : std::uint8_t {
        malformed,   // the text is not one JSON value: reported for the first field
        missing,     // the key is not in the object (a text that is not an object has no keys)
        unreadable,  // the value is not of the field's type or shape
    };
    Kind kind;
    std::string_view key;
    std::string reason;  // the reader's text; empty for a missing key
};

template <class T>
inline constexpr auto argument_keys = detail::Codec<T>::keys;

template <class T>
std::expected<T, ArgumentFault> read_arguments(std::string_view text) {
    using Codec = detail::Codec<T>;
    static_assert(std::apply(
                      [](const auto&... each) {
                          return ((each.presence == Presence::Required) && ... && true);
                      },
                      Codec::fields),
                  "every argument is required");
    T value{};
    if constexpr (Codec::count > 0) {
        const auto fault = [&](ArgumentFault::Kind kind, std::size_t i, std::string reason) {
            if constexpr (Wipeable<T>)
                wipe_texts(value);
            return std::unexpected(ArgumentFault{kind, Codec::keys[i], std::move(reason)});
        };
        if (auto status = detail::check_json(text); !status)
            return fault(ArgumentFault::Kind::malformed, 0, std::move(status.error()));
        detail::TextReader in(text, detail::Rules::parsed_value);
        if (in.peek() != '{')
            return fault(ArgumentFault::Kind::missing, 0, {});
        in.advance();
        typename Codec::Members members;
        // Checked above: neither can fail.
        if (auto status = in.enter(); !status)
            return fault(ArgumentFault::Kind::malformed, 0, std::move(status.error()));
        if (auto status = Codec::find_members(in, members); !status)
            return fault(ArgumentFault::Kind::malformed, 0, std::move(status.error()));
        for (std::size_t i = 0; i < Codec::count; ++i) {
            if (!members.seen[i])
                return fault(ArgumentFault::Kind::missing, i, {});
            in.seek(members.value_at[i]);
            if (auto status = Codec::field_readers[i](in, value); !status)
                return fault(ArgumentFault::Kind::unreadable, i, std::move(status.error()));
        }
    }
    return value;
}

}  // namespace selkwarden_record
