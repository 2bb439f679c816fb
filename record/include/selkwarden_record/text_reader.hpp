#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "selkwarden_record/texts.hpp"
#include "selkwarden_wipe/wipe.hpp"

// A pull reader over JSON text: the record readers ask it for the next token of the kind they
// expect. Under the text rules every error it produces already ends with " at line {} column {}".

namespace selkwarden_record {

// The zeroing helpers, which the record code calls unqualified.
using selkwarden_wipe::reserve_wiped_exactly;
using selkwarden_wipe::wipe_texts;
using selkwarden_wipe::Wipeable;

}  // namespace selkwarden_record

namespace selkwarden_record::detail {

// A record's key as it stands in compact text, quotes included, padded for a 16-byte compare.
struct QuotedKey {
    std::array<char, 16> text{};
    std::size_t size = 0;  // with the quotes; 0 for a key too long to be padded
    std::string_view key;

    constexpr QuotedKey() = default;
    constexpr explicit QuotedKey(std::string_view k) : key(k) {
        if (k.size() + 2 > text.size())
            return;
        text[0] = '"';
        for (std::size_t i = 0; i < k.size(); ++i)
            text[i + 1] = k[i];
        text[k.size() + 1] = '"';
        size = k.size() + 2;
    }
};

// Which reading rules the records follow: those of a text, or those of an already parsed
// value (no position in the errors, a key given twice counts once, a few texts of their own).
// The parsed-value rules expect text that has been checked to be well-formed JSON.
enum class Rules : std::uint8_t { text, parsed_value };

class TextReader {
public:
    static constexpr int end_of_input = -1;
    // Deeper nesting fails instead of exhausting the stack.
    static constexpr std::size_t max_depth = 128;

    explicit TextReader(std::string_view text, Rules rules = Rules::text)
        : text_(text), rules_(rules) {}
    TextReader(const TextReader&) = default;
    TextReader& operator=(const TextReader&) = delete;
    // An escaped name in the scratch buffer may be any text of the input.
    ~TextReader() { wipe_texts(scratch_); }

    // The next byte after white space, or end_of_input; consumes only the white space.
    int peek() {
        if (pos_ < text_.size() && !is_space(text_[pos_]))
            return static_cast<unsigned char>(text_[pos_]);
        return peek_after_space();
    }
    void advance() { ++pos_; }

    Rules rules() const { return rules_; }

    // message + the position suffix (none under the parsed-value rules).
    std::string error_text(std::string_view message) const;
    std::unexpected<std::string> fail(std::string_view message) const {
        return std::unexpected(error_text(message));
    }
    // Reads the next value far enough to name it, then fails with the invalid-type text.
    std::unexpected<std::string> invalid_type(std::string_view expected);

    Status read_string(std::string& out, std::string_view expected);
    Status read_bool(bool& out, std::string_view expected);
    std::expected<Number, std::string> read_number(std::string_view expected);
    Status read_null();  // the literal null; the caller has seen 'n'
    // A string at the reader's position; the caller has seen '"'.
    Status parse_string(std::string& out);

    // Around the members of an object / the elements of an array whose bracket the caller
    // consumed: true when one more follows, false after the closing bracket.
    // Written out here for compact text, where no white space stands between the tokens.
    std::expected<bool, std::string> next_member(bool first) {
        if (auto more = next_compact(first, '}'))
            return *more == 1;
        return next_in(first, '}', "EOF while parsing an object", "expected `,` or `}`");
    }
    std::expected<bool, std::string> next_element(bool first) {
        if (auto more = next_compact(first, ']'))
            return *more == 1;
        return next_in(first, ']', "EOF while parsing a list", "expected `,` or `]`");
    }
    // What follows the first element of a list, just read, for room: the commas at the list's
    // top level and the bytes of text up to its closing bracket included (to the end of the
    // text when it has none). Counted by a scan of strings and brackets only, which trusts the
    // text: the read that follows finds any fault.
    struct ListAhead {
        std::size_t commas = 0;
        std::size_t text = 0;
    };
    ListAhead list_ahead() const;
    std::size_t position() const { return pos_; }
    // Back or on to a position this reader has been at, at the same nesting depth.
    void seek(std::size_t position) { pos_ = position; }
    // An object key (only strings are keys), then separately its colon.
    Status read_key(std::string& out);
    // The same, unescaped, as a view that is valid until the next name is read: into the input
    // when the key holds no escape (no copy), else into the reader's scratch buffer.
    std::expected<std::string_view, std::string> read_key();
    // A string at the reader's position as such a view; the caller has seen '"'.
    std::expected<std::string_view, std::string> parse_name();
    // Consumes the key when the text holds exactly it, quoted and unescaped, at the reader's
    // position (a key of plain ASCII that needs no escape); false, consuming nothing, otherwise.
    // Here, so that the record readers' loops compile it in: it runs once per member.
    bool take_plain_key(const QuotedKey& key) {
        if (pos_ >= text_.size() || text_[pos_] != '"')
            return false;
#if defined(__SSE2__)
        if (key.size != 0 && text_.size() - pos_ >= 16) {
            const __m128i text =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos_));
            const __m128i wanted =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.text.data()));
            const unsigned equal =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, wanted)));
            const unsigned needed = (1u << key.size) - 1;
            if ((equal & needed) != needed)
                return false;
            pos_ += key.size;
            return true;
        }
#endif
        const std::size_t size = key.key.size();
        if (text_.size() - pos_ < size + 2 || text_[pos_ + size + 1] != '"' ||
            text_.substr(pos_ + 1, size) != key.key)
            return false;
        pos_ += size + 2;
        return true;
    }
    Status expect_colon() {
        if (pos_ < text_.size() && text_[pos_] == ':') {
            ++pos_;
            return {};
        }
        return expect_colon_after_space();
    }

    Status skip_value();

    // Nesting depth of the objects and arrays currently open.
    Status enter();
    void leave() {
        --depth_;
    }

    // Only white space may follow the value.
    Status finish();

private:
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    int peek_after_space();
    Status expect_colon_after_space();
    // Without white space: 1 when one more member or element follows (the comma consumed), 0
    // after the closing bracket, nothing when the general path must decide.
    std::optional<int> next_compact(bool first, char close) {
        if (pos_ >= text_.size())
            return std::nullopt;
        const char c = text_[pos_];
        if (c == close) {
            ++pos_;
            return 0;
        }
        if (first)
            return is_space(c) ? std::nullopt : std::optional<int>(1);
        if (c != ',' || pos_ + 1 >= text_.size())
            return std::nullopt;
        const char after = text_[pos_ + 1];
        if (after == close || is_space(after))
            return std::nullopt;
        ++pos_;
        return 1;
    }
    Status parse_literal(std::string_view word);
    std::expected<Number, std::string> parse_number();
    Status skip_string();
    Status parse_string_into(std::string* out);
    std::expected<bool, std::string> next_in(bool first, char close,
                                             std::string_view end_of_input_text,
                                             std::string_view separator_text);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    Rules rules_ = Rules::text;
    std::string scratch_;  // escaped names, unescaped
};

}  // namespace selkwarden_record::detail
