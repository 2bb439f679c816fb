#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "selkwarden_record/json_writer.hpp"
#include "selkwarden_record/text_reader.hpp"
#include "selkwarden_record/texts.hpp"
#include "selkwarden_try/try.hpp"
#include "selkwarden_wipe/wipe.hpp"

// JSON form of every record of the system: one declaration per record drives the compact
// writer and the reader, which reads by the rules of a text or of an already parsed value.
//
// Declaring a record: specialize `Schema` next to the struct, fields in declaration order
// (which is also the order of the JSON keys). Default member values are the values a reader
// takes for an absent Defaulted field.
//
//     struct TotpView {
//         std::string code;
//         std::uint64_t seconds_remaining = 0;
//         std::uint64_t period = 0;
//     };
//     template <>
//     struct selkwarden_record::Schema<TotpView> {
//         static constexpr std::string_view name = "TotpView";  // "struct TotpView" in texts
//         static constexpr auto fields = std::tuple{
//             field("code", &TotpView::code, Presence::Required),
//             field("seconds_remaining", &TotpView::seconds_remaining, Presence::Required),
//             field("period", &TotpView::period, Presence::Required),
//         };
//     };
//
// Presence: Required (the record cannot be read without it), Defaulted (absent: the member's
// default value), Optional (a std::optional member; absent or null read as nothing, nothing
// is written as null). Keys must be plain ASCII that needs no escaping.
//
// Declaring an enumeration (written as its JSON name):
//
//     template <>
//     struct selkwarden_record::EnumSchema<ItemKind> {
//         static constexpr std::array variants = {
//             Variant{ItemKind::Login, "login"}, Variant{ItemKind::Totp, "totp"}, ...};
//     };
//
// Member types: std::string, bool, std::int32_t/std::int64_t/std::uint32_t/std::uint64_t,
// std::vector<T>, std::optional<T> (Optional fields), declared enumerations and records.
//
// Reading accepts a record as an object (unknown keys skipped, a key twice is an error) or as
// an array of its values in declaration order (trailing non-required values may be left off).
// Errors are English texts; read_text appends " at line {} column {}". read_as_parsed reads
// the text as the value a general JSON parser would have made of it: no position in the errors
// of reading, a key given twice counts once (its last value, in its first place), an array form
// too long and an enumeration of another shape fail with texts of their own.
//
// detail::Codec<T>::write(out, value) appends to a buffer the caller already holds.

namespace selkwarden_record {

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

template <class Owner, class Member>
struct Field {
    std::string_view key;
    Member Owner::*member;
    Presence presence;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Presence presence) {
    return {key, member, presence};
}

template <class T>
struct Schema;

template <class E>
struct Variant {
    E value;
    std::string_view name;
};
template <class E>
Variant(E, const char*) -> Variant<E>;

template <class E>
struct EnumSchema;

// `spare`: bytes of room to leave after the text, for what the caller appends in place.
template <class T>
std::string write(const T& value, std::size_t spare = 0);
template <class T>
std::expected<T, std::string> read_text(std::string_view text);
template <class T>
std::expected<T, std::string> read_as_parsed(std::string_view text);

namespace detail {

template <class T>
concept RecordType = requires {
    Schema<T>::name;
    Schema<T>::fields;
};

template <class T>
concept EnumType = std::is_enum_v<T> && requires {
    EnumSchema<T>::variants;
};

template <class T>
concept IntegerType = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      (sizeof(T) == 4 || sizeof(T) == 8);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct Codec;

// The members of the object whose brace `in` consumed, to the end of the object, each value
// skipped: on_key(key) is called with the reader at the value (the key is valid for the call).
template <class OnKey>
Status each_member_skipped(TextReader& in, OnKey on_key) {
    for (bool first = true;; first = false) {
        if (!SELKWARDEN_TRY(in.next_member(first)))
            return {};
        const std::string_view key = SELKWARDEN_TRY(in.read_key());
        SELKWARDEN_TRY(in.expect_colon());
        SELKWARDEN_TRY(on_key(key));
        SELKWARDEN_TRY(in.skip_value());
    }
}

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    static void write(std::string& out, const std::string& v) { write_string(out, v); }
    static std::size_t size_hint(const std::string& v) { return written_string_size(v); }
    static Status read(TextReader& in, std::string& v) { return in.read_string(v, expected); }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    static void write(std::string& out, bool v) {
        out.append(v ? std::string_view("true") : std::string_view("false"));
    }
    static std::size_t size_hint(bool) { return 5; }
    static Status read(TextReader& in, bool& v) { return in.read_bool(v, expected); }
};

template <IntegerType T>
struct Codec<T> {
    static constexpr IntegerTarget target{
        std::is_signed_v<T>, static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
        std::is_signed_v<T> ? (sizeof(T) == 4 ? "i32" : "i64") : (sizeof(T) == 4 ? "u32" : "u64")};

    static void write(std::string& out, T v) {
        if constexpr (std::is_signed_v<T>)
            write_signed(out, v);
        else
            write_unsigned(out, v);
    }
    static std::size_t size_hint(T) { return 20; }
    static Status read(TextReader& in, T& v) {
        const Number number = SELKWARDEN_TRY(in.read_number(target.name));
        auto bits = fit_integer(number, target);
        if (!bits)
            return in.fail(bits.error());
        v = static_cast<T>(*bits);
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void write(std::string& out, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(out, *v);
        else
            out.append(std::string_view("null"));
    }
    static std::size_t size_hint(const std::optional<T>& v) {
        return v ? Codec<T>::size_hint(*v) : 4;
    }
    // In place: no move of the value, and what a failure leaves is wiped with the record.
    static Status read(TextReader& in, std::optional<T>& v) {
        if (in.peek() == 'n') {
            v.reset();
            return in.read_null();
        }
        return Codec<T>::read(in, v.emplace());
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    static void write(std::string& out, const std::vector<T>& v) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            Codec<T>::write(out, v[i]);
        }
        out.push_back(']');
    }
    static std::size_t size_hint(const std::vector<T>& v) {
        std::size_t size = 2;
        for (const auto& element : v)
            size += Codec<T>::size_hint(element) + 1;
        return size;
    }
    static Status read(TextReader& in, std::vector<T>& v) {
        if (in.peek() != '[')
            return in.invalid_type(expected);
        in.advance();
        SELKWARDEN_TRY(in.enter());
        v.clear();
        std::size_t counted = 0;  // the list's elements, as the scan after the first counts them
        for (bool first = true;; first = false) {
            if (!SELKWARDEN_TRY(in.next_element(first)))
                break;
            if (v.size() == v.capacity())
                make_room(v, grown(v.size(), counted));
            const std::size_t start = in.position();
            // Read in place, as for an optional value.
            SELKWARDEN_TRY(Codec<T>::read(in, v.emplace_back()));
            // Then room for the rest at once where the text can answer for it: growing moves
            // every element read so far.
            if (first) {
                const auto ahead = in.list_ahead();
                counted = 1 + ahead.commas;
                make_room(v, up_front(counted, in.position() - start + ahead.text));
            }
        }
        in.leave();
        return {};
    }

    // The count believes the text, which may fail at the next element (`[["",""],1,1,...]`):
    // room made at once is never more memory than twice the list's text (or a few elements).
    // A list of elements smaller in text than in memory grows past it as they are read.
    static std::size_t up_front(std::size_t counted, std::size_t list_text) {
        return std::min(counted, std::max<std::size_t>(16, 2 * list_text / sizeof(T)));
    }

    // A full vector's next capacity: doubled, so that each element moves only a few times, but
    // not past the count, so that a list read whole keeps no spare room.
    static std::size_t grown(std::size_t size, std::size_t counted) {
        const std::size_t doubled = std::max<std::size_t>(1, 2 * size);
        return size < counted ? std::min(doubled, counted) : doubled;
    }

    static void make_room(std::vector<T>& v, std::size_t capacity) {
        // Growing would free the old elements' bytes unwiped.
        if constexpr (Wipeable<T>)
            reserve_wiped_exactly(v, capacity);
        else
            v.reserve(capacity);
    }
};

template <EnumType E>
struct Codec<E> {
    static constexpr auto& variants = EnumSchema<E>::variants;

    static constexpr std::array<std::string_view, std::size(variants)> names() {
        std::array<std::string_view, std::size(variants)> result{};
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = variants[i].name;
        return result;
    }
    static constexpr auto variant_names = names();

    static const Variant<E>* find(std::string_view name) {
        for (const auto& v : variants) {
            if (v.name == name)
                return &v;
        }
        return nullptr;
    }
    static std::string unknown(std::string_view name) {
        return unknown_variant(name, variant_names.data(), variant_names.size());
    }
    // The variant the string at the reader names; the caller has seen '"'.
    static std::expected<const Variant<E>*, std::string> read_name(TextReader& in) {
        const std::string_view name = SELKWARDEN_TRY(in.parse_name());
        const auto* variant = find(name);
        if (!variant)
            return in.fail(unknown(name));
        return variant;
    }
    // Where the byte c, just peeked, is not the one wanted: at the end of the text its own
    // message, else the byte consumed and the other.
    static std::unexpected<std::string> not_wanted(TextReader& in, int c, std::string_view at_end,
                                                   std::string_view otherwise) {
        if (c == TextReader::end_of_input)
            return in.fail(at_end);
        in.advance();
        return in.fail(otherwise);
    }

    static void write(std::string& out, E v) {
        for (const auto& variant : variants) {
            if (variant.value == v) {
                write_string(out, variant.name);
                return;
            }
        }
        out.append(std::string_view("null"));  // not a declared value: cannot come from a reader
    }
    static std::size_t size_hint(E v) {
        for (const auto& variant : variants) {
            if (variant.value == v)
                return written_string_size(variant.name);
        }
        return 4;
    }

    static Status read(TextReader& in, E& v) {
        int c = in.peek();
        if (c == '"') {
            v = SELKWARDEN_TRY(read_name(in))->value;
            return {};
        }
        if (in.rules() == Rules::parsed_value)
            return read_parsed_map(in, v);
        if (c != '{')
            return not_wanted(in, c, "EOF while parsing a value", "expected value");
        in.advance();
        SELKWARDEN_TRY(in.enter());
        c = in.peek();
        if (c != '"')
            return not_wanted(in, c, "EOF while parsing an object",
                              c == '}' ? "expected value" : "key must be a string");
        const Variant<E>* variant = SELKWARDEN_TRY(read_name(in));
        SELKWARDEN_TRY(in.expect_colon());
        if (in.peek() != 'n')
            return in.invalid_type("unit");
        SELKWARDEN_TRY(in.read_null());
        c = in.peek();
        if (c != '}')
            return not_wanted(in, c, "EOF while parsing an object", "expected value");
        in.advance();
        in.leave();
        v = variant->value;
        return {};
    }

    // Under the parsed-value rules: a map of exactly one key (a key given twice counts once)
    // whose value is null.
    static Status read_parsed_map(TextReader& in, E& v) {
        if (in.peek() != '{')
            return in.invalid_type("string or map");
        in.advance();
        if (auto status = in.enter(); !status)
            return status;
        std::string name;  // a key of the input, which may be any text of it
        auto variant = read_single_key(in, name);
        wipe_texts(name);
        if (!variant)
            return std::unexpected(std::move(variant.error()));
        in.leave();
        v = (*variant)->value;
        return {};
    }

    static std::expected<const Variant<E>*, std::string> read_single_key(TextReader& in,
                                                                         std::string& name) {
        bool any = false;
        std::size_t value_at = 0;
        SELKWARDEN_TRY(each_member_skipped(in, [&](std::string_view key) -> Status {
            if (any && key != name)
                return in.fail(invalid_value("map", "map with a single key"));
            if (!any)
                name.assign(key);
            any = true;
            value_at = in.position();
            return {};
        }));
        if (!any)
            return in.fail(invalid_value("map", "map with a single key"));
        const auto* variant = find(name);
        if (!variant)
            return in.fail(unknown(name));
        const std::size_t end = in.position();
        in.seek(value_at);
        if (in.peek() != 'n')
            return in.invalid_type("unit");
        SELKWARDEN_TRY(in.read_null());
        in.seek(end);
        return variant;
    }
};

// Calls f(field, index) for each field in order until one fails.
template <class Tuple, class F>
Status each_field(const Tuple& fields, F&& f) {
    Status status;
    std::apply(
        [&](const auto&... each) {
            std::size_t index = 0;
            const auto one = [&](const auto& field) {
                auto result = f(field, index++);
                if (result)
                    return true;
                status = std::move(result);
                return false;
            };
            (void)(one(each) && ...);
        },
        fields);
    return status;
}

template <RecordType T>
struct Codec<T> {
    static constexpr auto& fields = Schema<T>::fields;
    static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

    static std::string struct_name() { return "struct " + std::string(Schema<T>::name); }
    static std::string short_array() {
        return struct_name() + " with " + std::to_string(count) + " elements";
    }

    template <class F>
    static constexpr bool consistent(const F& f) {
        using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        return IsOptional<Member>::value == (f.presence == Presence::Optional);
    }
    static_assert(std::apply([](const auto&... each) { return (consistent(each) && ...); }, fields),
                  "a field is Presence::Optional exactly when its member is a std::optional");

    static void write(std::string& out, const T& v) {
        if constexpr (count == 0)
            out.append(std::string_view("{}"));
        else {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (write_member<I>(out, v), ...);
            }
            (std::make_index_sequence<count>{});
            out.push_back('}');
        }
    }
    static std::size_t size_hint(const T& v) {
        return std::apply(
            [&](const auto&... each) {
                return (std::size_t{2} + ... + (each.key.size() + 4 + member_size_hint(v, each)));
            },
            fields);
    }
    template <class F>
    static std::size_t member_size_hint(const T& v, const F& f) {
        using Member = std::remove_cvref_t<decltype(v.*(f.member))>;
        return Codec<Member>::size_hint(v.*(f.member));
    }

    // What goes before field I's value, made at compile time so that it is one append:
    // `{"key":` for the first field, `,"key":` for the others.
    template <std::size_t I>
    static constexpr auto key_text = [] {
        constexpr std::string_view key = std::get<I>(fields).key;
        std::array<char, key.size() + 4> text{};
        text[0] = I == 0 ? '{' : ',';
        text[1] = '"';
        std::ranges::copy(key, text.begin() + 2);
        text[key.size() + 2] = '"';
        text[key.size() + 3] = ':';
        return text;
    }();

    template <std::size_t I>
    static void write_member(std::string& out, const T& v) {
        constexpr auto& f = std::get<I>(fields);
        out.append(key_text<I>.data(), key_text<I>.size());
        using Member = std::remove_cvref_t<decltype(v.*(f.member))>;
        Codec<Member>::write(out, v.*(f.member));
    }

    // The first required field not seen, if any.
    static std::optional<std::string_view> first_missing(const std::array<bool, count>& seen) {
        for (std::size_t i = 0; i < count; ++i) {
            if (required[i] && !seen[i])
                return keys[i];
        }
        return std::nullopt;
    }

    template <class Source, class F>
    static Status read_member(Source& source, T& v, const F& f) {
        using Member = std::remove_cvref_t<decltype(v.*(f.member))>;
        return Codec<Member>::read(source, v.*(f.member));
    }

    // By field index: the key, whether it is required, the key as compact text has it, and a
    // reader for the field, so that a key is looked up instead of tried on every field.
    static constexpr auto keys = std::apply(
        [](const auto&... each) { return std::array<std::string_view, count>{each.key...}; },
        fields);
    static constexpr auto required = std::apply(
        [](const auto&... each) {
            return std::array<bool, count>{(each.presence == Presence::Required)...};
        },
        fields);
    static constexpr auto quoted_keys = [] {
        std::array<QuotedKey, count> quoted{};
        for (std::size_t i = 0; i < count; ++i)
            quoted[i] = QuotedKey(keys[i]);
        return quoted;
    }();
    template <std::size_t I>
    static Status read_field(TextReader& in, T& v) {
        return read_member(in, v, std::get<I>(fields));
    }
    using FieldReader = Status (*)(TextReader&, T&);
    static constexpr auto field_readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldReader, count>{&read_field<I>...};
    }
    (std::make_index_sequence<count>{});

    // The index of the field with this key, or count. (Keys usually come in declaration order:
    // the one after the previous key is first tried on the text itself, by take_plain_key.)
    static std::size_t find_key(std::string_view key) {
        for (std::size_t i = 0; i < count; ++i) {
            if (keys[i] == key)
                return i;
        }
        return count;
    }

    static Status read(TextReader& in, T& v) {
        int c = in.peek();
        if (c == '{')
            return in.rules() == Rules::parsed_value ? read_parsed_object(in, v)
                                                     : read_object(in, v);
        if (c == '[')
            return read_array(in, v);
        return in.invalid_type(struct_name());
    }

    static Status read_object(TextReader& in, T& v) {
        in.advance();
        SELKWARDEN_TRY(in.enter());
        std::array<bool, count> seen{};
        std::size_t likely = 0;
        for (bool first = true;; first = false) {
            if (!SELKWARDEN_TRY(in.next_member(first)))
                break;
            std::size_t i = likely;
            if (likely >= count || !in.take_plain_key(quoted_keys[likely]))
                i = find_key(SELKWARDEN_TRY(in.read_key()));
            if (i < count && seen[i])
                return in.fail(duplicate_field(keys[i]));
            SELKWARDEN_TRY(in.expect_colon());
            if (i == count) {
                SELKWARDEN_TRY(in.skip_value());
                continue;
            }
            seen[i] = true;
            likely = i + 1;
            SELKWARDEN_TRY(field_readers[i](in, v));
        }
        in.leave();
        if (auto missing = first_missing(seen))
            return in.fail(missing_field(*missing));
        return {};
    }

    static Status read_array(TextReader& in, T& v) {
        in.advance();
        SELKWARDEN_TRY(in.enter());
        std::size_t present = 0;
        bool ended = false;
        SELKWARDEN_TRY(each_field(fields, [&](const auto& f, std::size_t i) -> Status {
            if (!ended)
                ended = !SELKWARDEN_TRY(in.next_element(i == 0));
            if (ended) {
                if (f.presence == Presence::Required)
                    return in.fail(invalid_length(present, short_array()));
                return {};
            }
            ++present;
            return read_member(in, v, f);
        }));
        if (!ended && SELKWARDEN_TRY(in.next_element(false)))
            return in.rules() == Rules::parsed_value ? too_long(in)
                                                     : in.fail("trailing characters");
        in.leave();
        return {};
    }

    // An array form with one more element at the reader than the record has fields.
    static Status too_long(TextReader& in) {
        std::size_t length = count;
        for (bool more = true; more;) {
            SELKWARDEN_TRY(in.skip_value());
            ++length;
            more = SELKWARDEN_TRY(in.next_element(false));
        }
        return in.fail(invalid_length(length, "fewer elements in array"));
    }

    // Where the value of each field stands in an object, as a parsed value holds it: a key given
    // twice keeps the place of its first and the value of its last.
    struct Members {
        std::array<bool, count> seen{};
        std::array<std::size_t, count> value_at{};
        std::array<std::size_t, count> order{};  // field indices by place
        std::size_t found = 0;
    };

    // The members of the object whose brace `in` consumed, to the end of the object.
    static Status find_members(TextReader& in, Members& members) {
        return each_member_skipped(in, [&](std::string_view key) -> Status {
            const std::size_t i = find_key(key);
            if (i < count) {
                if (!members.seen[i]) {
                    members.seen[i] = true;
                    members.order[members.found++] = i;
                }
                members.value_at[i] = in.position();
            }
            return {};
        });
    }

    static Status read_parsed_object(TextReader& in, T& v) {
        in.advance();
        SELKWARDEN_TRY(in.enter());
        Members members;
        SELKWARDEN_TRY(find_members(in, members));
        const std::size_t end = in.position();
        for (std::size_t k = 0; k < members.found; ++k) {
            const std::size_t i = members.order[k];
            in.seek(members.value_at[i]);
            SELKWARDEN_TRY(field_readers[i](in, v));
        }
        in.seek(end);
        in.leave();
        if (auto missing = first_missing(members.seen))
            return in.fail(missing_field(*missing));
        return {};
    }
};

}  // namespace detail

template <class T>
std::string write(const T& value, std::size_t spare) {
    std::string out;
    // The hint is never short: the text is written in one block, so growing it leaves no part
    // of it (an entry's password) in a block freed unwiped.
    out.reserve(detail::Codec<T>::size_hint(value) + spare);
    detail::Codec<T>::write(out, value);
    return out;
}

namespace detail {

// One JSON value and nothing after it: the reader's text for the first fault, with position.
inline Status check_json(std::string_view text) {
    TextReader in(text);
    auto status = in.skip_value();
    if (status)
        status = in.finish();
    return status;
}

// What was read before a failure may hold secrets of the text.
template <class T>
std::unexpected<std::string> discard(T& value, std::string error) {
    if constexpr (Wipeable<T>)
        wipe_texts(value);
    return std::unexpected(std::move(error));
}

}  // namespace detail

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
    detail::TextReader in(text);
    T value{};
    if (auto status = detail::Codec<T>::read(in, value); !status)
        return detail::discard(value, std::move(status.error()));
    if (auto status = in.finish(); !status)
        return detail::discard(value, std::move(status.error()));
    return value;
}

template <class T>
std::expected<T, std::string> read_as_parsed(std::string_view text) {
    SELKWARDEN_TRY(detail::check_json(text));
    detail::TextReader in(text, detail::Rules::parsed_value);
    T value{};
    if (auto status = detail::Codec<T>::read(in, value); !status)
        return detail::discard(value, std::move(status.error()));
    return value;
}

}  // namespace selkwarden_record
