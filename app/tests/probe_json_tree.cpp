#include "probe_json_tree.hpp"

#include "selkwarden_record/text_reader.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace probe_json {
namespace {

using Json = nlohmann::ordered_json;
using selkwarden_record::detail::Number;
using selkwarden_record::detail::Status;
using selkwarden_record::detail::TextReader;
using selkwarden_wipe::wipe_texts;

Json number_value(const Number& number) {
    if (number.kind == Number::Kind::Float)
        return Json(number.real);
    if (!number.negative)
        return Json(number.magnitude);
    // The reader sends integers below INT64_MIN as Float, so this fits.
    return Json(static_cast<std::int64_t>(0 - number.magnitude));
}

// The members of the object whose brace `in` just consumed, up to the end of their list:
// read_value(key) is called at each member's value.
template <class ReadValue>
Status each_member(TextReader& in, ReadValue read_value) {
    std::string key;
    for (bool first = true;; first = false) {
        auto more = in.next_member(first);
        if (!more)
            return std::unexpected(std::move(more.error()));
        if (!*more)
            return {};
        if (auto status = in.read_key(key); !status)
            return status;
        if (auto status = in.expect_colon(); !status)
            return status;
        if (auto status = read_value(key); !status)
            return status;
    }
}

// How many members that object has (repeated keys counted again); a malformed one is
// counted up to its fault, which the actual read reports.
std::size_t count_members(TextReader in) {
    std::size_t count = 0;
    (void)each_member(in, [&](const std::string&) {
        ++count;
        return in.skip_value();
    });
    return count;
}

Status read_node(TextReader& in, Json& out) {
    const int c = in.peek();
    switch (c) {
        case 'n':
            out = nullptr;
            return in.read_null();
        case 't':
        case 'f': {
            bool value = false;
            if (auto status = in.read_bool(value, "a boolean"); !status)
                return status;
            out = value;
            return {};
        }
        case '"': {
            std::string text;
            auto status = in.parse_string(text);
            if (status)
                out = std::move(text);
            // A moved-from or short text keeps its bytes in the object itself.
            wipe_texts(text);
            return status;
        }
        case '[': {
            in.advance();
            if (auto status = in.enter(); !status)
                return status;
            out = Json::array();
            for (bool first = true;; first = false) {
                auto more = in.next_element(first);
                if (!more)
                    return std::unexpected(std::move(more.error()));
                if (!*more)
                    break;
                out.push_back(nullptr);
                if (auto status = read_node(in, out.back()); !status)
                    return status;
            }
            in.leave();
            return {};
        }
        case '{': {
            in.advance();
            if (auto status = in.enter(); !status)
                return status;
            out = Json::object();
            // The members live in one vector whose elements cannot be moved (their keys are
            // const): growing it would copy every value read so far and free the originals
            // unwiped. Room for all of them first.
            out.get_ref<Json::object_t&>().reserve(count_members(in));
            auto status = each_member(in, [&](const std::string& key) {
                // A repeated key: the last value counts, and the one it replaces is wiped.
                Json& member = out[key];
                wipe_tree(member);
                return read_node(in, member);
            });
            if (!status)
                return status;
            in.leave();
            return {};
        }
        case TextReader::end_of_input:
            return in.fail("EOF while parsing a value");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto number = in.read_number("a number");
                if (!number)
                    return std::unexpected(std::move(number.error()));
                out = number_value(*number);
                return {};
            }
            in.advance();
            return in.fail("expected value");
    }
}

}  // namespace

std::expected<Json, std::string> read_tree(std::string_view text) {
    TextReader in(text);
    Json tree;
    auto status = read_node(in, tree);
    if (status)
        status = in.finish();
    if (!status) {
        wipe_tree(tree);
        return std::unexpected(std::move(status.error()));
    }
    return tree;
}

void wipe_tree(Json& tree) {
    if (tree.is_string()) {
        wipe_texts(tree.get_ref<std::string&>());
    } else if (tree.is_structured()) {
        for (auto& element : tree)
            wipe_tree(element);
    }
    tree = nullptr;
}

}  // namespace probe_json
