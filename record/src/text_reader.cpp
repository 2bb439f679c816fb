#include "selkwarden_record/text_reader.hpp"

#include <locale.h>
#include <algorithm>
#include <array>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "selkwarden_try/try.hpp"

namespace selkwarden_record::detail {

namespace {

// ASCII that stands for itself inside a string.
constexpr std::array<bool, 256> plain_in_string = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[c] = c != '"' && c != '\\';
    return table;
}();

// Where the run of such ASCII that starts at `from` ends: the index of the first byte that is a
// quote, a backslash, a control character or non-ASCII, or text.size(). Sixteen or 64 bytes per
// step where SSE2 is there (on every x86-64): a vault's texts are megabytes of such runs.
std::size_t plain_run_end(std::string_view text, std::size_t from) {
    const char* const data = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // A signed comparison: bytes >= 0x80 count as negative, so below 0x20 as well.
    const auto marked_at = [&](std::size_t at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
    };
    const auto first_marked = [&](std::size_t at) -> std::optional<std::size_t> {
        if (const int mask = _mm_movemask_epi8(marked_at(at)); mask != 0)
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        return std::nullopt;
    };
    // Most texts end within their first 64 bytes; longer runs (the vault file's base64) are
    // then tested 64 bytes at once, and the block that holds the end is searched again.
    for (int step = 0; step < 4 && from + 16 <= size; ++step, from += 16) {
        if (auto end = first_marked(from))
            return *end;
    }
    for (; from + 64 <= size; from += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(marked_at(from), marked_at(from + 16)),
                                         _mm_or_si128(marked_at(from + 32), marked_at(from + 48)));
        if (_mm_movemask_epi8(any) != 0)
            break;
    }
    for (; from + 16 <= size; from += 16) {
        if (auto end = first_marked(from))
            return *end;
    }
#endif
    while (from < size && plain_in_string[static_cast<unsigned char>(data[from])])
        ++from;
    return from;
}

// 64 bytes of text as bit masks, bit i for byte i.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t bracket = 0;  // '[', '{', ']' and '}': the byte itself says which
    std::uint64_t comma = 0;
    bool backslash = false;  // anywhere in the block
};

// '[' and '{' have the bit 0x02 set, ']' and '}' do not.
bool opens(char bracket) {
    return (bracket & 0x02) != 0;
}

BlockMasks classify(const char* block) {
    BlockMasks masks;
#if defined(__SSE2__)
    __m128i backslashes = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        // '[' and '{' differ only in the bit 0x20, and so do ']' and '}'.
        const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
        const auto bits = [part](__m128i equal) {
            return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(equal))} << (16 * part);
        };
        masks.quote |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
        masks.bracket |= bits(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                           _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))));
        masks.comma |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
        backslashes = _mm_or_si128(backslashes, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    }
    masks.backslash = _mm_movemask_epi8(backslashes) != 0;
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = block[i];
        masks.quote |= c == '"' ? bit : 0;
        masks.bracket |= c == '[' || c == '{' || c == ']' || c == '}' ? bit : 0;
        masks.comma |= c == ',' ? bit : 0;
        masks.backslash = masks.backslash || c == '\\';
    }
#endif
    return masks;
}

// Every bit from a set bit up to the next set bit, that one excluded: for quote bits, the bytes
// of each string with its opening quote.
std::uint64_t prefix_xor(std::uint64_t bits) {
    for (int shift = 1; shift < 64; shift *= 2)
        bits ^= bits << shift;
    return bits;
}

// Counts the commas at the top level of a list whose opening bracket lies before the text it is
// given, following strings and brackets only. Each step says where the list ended, just past
// its closing bracket, if it ended in the text of that step.
struct ListScan {
    std::size_t commas = 0;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;  // the last byte was a backslash inside a string

    // A block without backslashes: the commas between brackets are counted together.
    std::optional<std::size_t> block(const char* text, const BlockMasks& masks) {
        const std::uint64_t inside =
            prefix_xor(masks.quote) ^ (in_string ? ~std::uint64_t{0} : std::uint64_t{0});
        in_string = (inside >> 63) != 0;
        std::uint64_t brackets = masks.bracket & ~inside;
        std::uint64_t pending = masks.comma & ~inside;  // commas not yet counted or passed
        while (brackets != 0) {
            const std::uint64_t bit = brackets & (0 - brackets);
            const auto at = static_cast<std::size_t>(std::countr_zero(bit));
            if (depth == 0)
                commas += static_cast<std::size_t>(std::popcount(pending & (bit - 1)));
            pending &= ~(bit - 1);
            if (!opens(text[at])) {
                if (depth == 0)
                    return at + 1;
                --depth;
            } else {
                ++depth;
            }
            brackets ^= bit;
        }
        if (depth == 0)
            commas += static_cast<std::size_t>(std::popcount(pending));
        return std::nullopt;
    }

    std::optional<std::size_t> bytes(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (depth == 0)
                    return i + 1;
                --depth;
            } else if (c == ',' && depth == 0) {
                ++commas;
            }
        }
        return std::nullopt;
    }
};

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence at text[pos] (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) -> unsigned {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0;
    };
    const unsigned lead = byte(0);
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
            return 0;  // overlong, or a UTF-16 surrogate
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;  // overlong, or beyond U+10FFFF
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// Decimal text to double whatever the process locale says about the decimal point.
double parse_real(const std::string& token) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c_locale == static_cast<locale_t>(0))
        return std::strtod(token.c_str(), nullptr);
    return strtod_l(token.c_str(), nullptr, c_locale);
}

// Where the string whose text starts at `from` ends (its closing quote), or text.size().
std::size_t closing_quote(std::string_view text, std::size_t from) {
    while (from < text.size() && text[from] != '"')
        from += text[from] == '\\' ? 2 : 1;
    return from < text.size() ? from : text.size();
}

// The elements of the array or the members of the object whose bracket is at the reader, each
// passed over by skip_one; next(first) says whether one more follows.
template <class Next, class SkipOne>
Status skip_run(TextReader& in, Next next, SkipOne skip_one) {
    in.advance();
    SELKWARDEN_TRY(in.enter());
    for (bool first = true;; first = false) {
        if (!SELKWARDEN_TRY(next(first)))
            break;
        SELKWARDEN_TRY(skip_one());
    }
    in.leave();
    return {};
}

}  // namespace

int TextReader::peek_after_space() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : end_of_input;
}

std::string TextReader::error_text(std::string_view message) const {
    if (rules_ == Rules::parsed_value)
        return std::string(message);
    std::size_t line = 1;
    std::size_t line_start = 0;
    const std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string text(message);
    text.append(" at line ");
    text.append(std::to_string(line));
    text.append(" column ");
    text.append(std::to_string(end - line_start));
    return text;
}

std::unexpected<std::string> TextReader::invalid_type(std::string_view expected) {
    const int c = peek();
    std::string unexpected;
    switch (c) {
        case 'n':
            SELKWARDEN_TRY(parse_literal("null"));
            unexpected = "null";
            break;
        case 't':
        case 'f': {
            const bool value = c == 't';
            SELKWARDEN_TRY(parse_literal(value ? "true" : "false"));
            unexpected = value ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            std::string text;
            SELKWARDEN_TRY(parse_string(text));
            unexpected = unexpected_string(text);
            break;
        }
        case '[':
            advance();
            unexpected = "sequence";
            break;
        case '{':
            advance();
            unexpected = "map";
            break;
        case end_of_input:
            return fail("EOF while parsing a value");
        default:
            if (c == '-' || is_digit(c)) {
                unexpected = unexpected_number(SELKWARDEN_TRY(parse_number()));
                break;
            }
            advance();
            return fail("expected value");
    }
    return fail(detail::invalid_type(unexpected, expected));
}

Status TextReader::read_string(std::string& out, std::string_view expected) {
    if (peek() != '"')
        return invalid_type(expected);
    // The usual text, plain ASCII and well-formed UTF-8 up to its closing quote: one copy,
    // nothing else to decide. Anything else is read again from the start by the general path.
    std::size_t end = plain_run_end(text_, pos_ + 1);
    while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) {
        const std::size_t length = utf8_sequence(text_, end);
        if (length == 0)
            break;
        end = plain_run_end(text_, end + length);
    }
    if (end < text_.size() && text_[end] == '"') {
        out.assign(text_.data() + pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return {};
    }
    return parse_string(out);
}

Status TextReader::read_bool(bool& out, std::string_view expected) {
    const int c = peek();
    if (c != 't' && c != 'f')
        return invalid_type(expected);
    out = c == 't';
    return parse_literal(out ? "true" : "false");
}

std::expected<Number, std::string> TextReader::read_number(std::string_view expected) {
    const int c = peek();
    if (c != '-' && !is_digit(c))
        return invalid_type(expected);
    return parse_number();
}

Status TextReader::read_null() {
    peek();
    return parse_literal("null");
}

Status TextReader::parse_literal(std::string_view word) {
    // Every literal is four or five bytes: the whole word at once when it is there.
    if (pos_ + word.size() <= text_.size()) {
        std::uint32_t have = 0;
        std::uint32_t wanted = 0;
        std::memcpy(&have, text_.data() + pos_, sizeof have);
        std::memcpy(&wanted, word.data(), sizeof wanted);
        if (have == wanted && (word.size() == 4 || text_[pos_ + 4] == word[4])) {
            pos_ += word.size();
            return {};
        }
    }
    for (char expected : word) {
        if (pos_ >= text_.size())
            return fail("EOF while parsing a value");
        if (text_[pos_] != expected) {
            advance();
            return fail("expected ident");
        }
        advance();
    }
    return {};
}

std::expected<Number, std::string> TextReader::parse_number() {
    const std::size_t start = pos_;
    Number number;
    const auto at = [&](std::size_t i) -> int {
        return i < text_.size() ? static_cast<unsigned char>(text_[i]) : end_of_input;
    };
    if (at(pos_) == '-') {
        number.negative = true;
        advance();
    }
    bool overflow = false;
    if (at(pos_) == '0') {
        advance();
        if (is_digit(at(pos_))) {
            advance();
            return fail("invalid number");
        }
    } else if (is_digit(at(pos_))) {
        // Nineteen digits always fit in 64 bits: only the ones after them are checked.
        const std::size_t unchecked_end = std::min(text_.size(), pos_ + 19);
        while (pos_ < unchecked_end && is_digit(text_[pos_])) {
            number.magnitude = number.magnitude * 10 + static_cast<unsigned>(text_[pos_] - '0');
            advance();
        }
        while (is_digit(at(pos_))) {
            const std::uint64_t digit = static_cast<unsigned>(at(pos_) - '0');
            if (number.magnitude > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                number.magnitude = number.magnitude * 10 + digit;
            advance();
        }
    } else {
        if (at(pos_) != end_of_input)
            advance();
        return fail("invalid number");
    }
    // The digits of a fraction or of an exponent: one at least.
    const auto digits = [&]() -> Status {
        if (!is_digit(at(pos_))) {
            if (at(pos_) != end_of_input)
                advance();
            return fail("invalid number");
        }
        while (is_digit(at(pos_)))
            advance();
        return {};
    };
    bool real = false;
    if (at(pos_) == '.') {
        real = true;
        advance();
        SELKWARDEN_TRY(digits());
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
        real = true;
        advance();
        if (at(pos_) == '+' || at(pos_) == '-')
            advance();
        SELKWARDEN_TRY(digits());
    }
    // Beyond 64 bits a whole number is held as a double, as a parsed JSON value holds it.
    const bool beyond_signed =
        number.negative && number.magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1;
    if (real || overflow || beyond_signed) {
        number.kind = Number::Kind::Float;
        number.negative = false;
        number.magnitude = 0;
        number.real = parse_real(std::string(text_.substr(start, pos_ - start)));
        // Refused, as the JSON parser refuses it: arguments read this way keep their texts.
        if (!std::isfinite(number.real))
            return fail("number out of range");
    }
    return number;
}

Status TextReader::parse_string(std::string& out) {
    out.clear();
    return parse_string_into(&out);
}

Status TextReader::skip_string() {
    return parse_string_into(nullptr);
}

Status TextReader::parse_string_into(std::string* out) {
    advance();  // the opening quote
    std::size_t run = pos_;
    bool reserved = false;
    const auto flush = [&] {
        if (out)
            out->append(text_, run, pos_ - run);
    };
    while (true) {
        pos_ = plain_run_end(text_, pos_);
        if (pos_ >= text_.size())
            return fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            flush();
            advance();
            return {};
        }
        if (c < 0x20) {
            // Not consumed: a raw line feed would otherwise move the position to the next line.
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text_, pos_);
            if (length == 0) {
                advance();
                return fail("invalid UTF-8 in string");
            }
            pos_ += length;
            continue;
        }
        if (c != '\\') {
            advance();
            continue;
        }
        // Unescaped, the rest is never longer than its text: room for it at once, so that
        // growing leaves no freed copy of the first part (the text may be a secret).
        if (out && !reserved) {
            out->reserve(out->size() + (closing_quote(text_, pos_) - run));
            reserved = true;
        }
        flush();
        advance();
        if (pos_ >= text_.size())
            return fail("EOF while parsing a string");
        const char escape = text_[pos_];
        advance();
        char simple = 0;
        switch (escape) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u':
                break;
            default:
                return fail("invalid escape");
        }
        if (simple != 0) {
            if (out)
                out->push_back(simple);
            run = pos_;
            continue;
        }
        const auto hex4 = [&]() -> std::expected<char32_t, std::string> {
            char32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                if (pos_ >= text_.size())
                    return fail("EOF while parsing a string");
                const int digit = hex_value(text_[pos_]);
                advance();
                if (digit < 0)
                    return fail("invalid escape");
                value = value * 16 + static_cast<char32_t>(digit);
            }
            return value;
        };
        char32_t cp = SELKWARDEN_TRY(hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                if (pos_ >= text_.size())
                    return fail("EOF while parsing a string");
                return fail("unexpected end of hex escape");
            }
            pos_ += 2;
            const char32_t low = SELKWARDEN_TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF)
                return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out)
            append_utf8(*out, cp);
        run = pos_;
    }
}

// The comma-separated run of an object's members or an array's elements.
std::expected<bool, std::string> TextReader::next_in(bool first, char close,
                                                     std::string_view end_of_input_text,
                                                     std::string_view separator_text) {
    int c = peek();
    if (c == close) {
        advance();
        return false;
    }
    if (c == end_of_input)
        return fail(end_of_input_text);
    if (first)
        return true;
    advance();
    if (c != ',')
        return fail(separator_text);
    c = peek();
    if (c == close) {
        advance();
        return fail("trailing comma");
    }
    if (c == end_of_input)
        return fail(end_of_input_text);
    return true;
}

TextReader::ListAhead TextReader::list_ahead() const {
    ListScan scan;
    const std::size_t size = text_.size();
    std::size_t at = pos_;
    std::optional<std::size_t> end;
    for (; size - at >= 64; at += 64) {
        const std::string_view block = text_.substr(at, 64);
        const BlockMasks masks = classify(block.data());
        end =
            !masks.backslash && !scan.escaped ? scan.block(block.data(), masks) : scan.bytes(block);
        if (end)
            break;
    }
    if (!end)
        end = scan.bytes(text_.substr(at));
    return {scan.commas, (end ? at + *end : size) - pos_};
}

Status TextReader::read_key(std::string& out) {
    const int c = peek();
    if (c != '"') {
        advance();
        return fail("key must be a string");
    }
    return parse_string(out);
}

std::expected<std::string_view, std::string> TextReader::read_key() {
    if (peek() != '"') {
        advance();
        return fail("key must be a string");
    }
    return parse_name();
}

std::expected<std::string_view, std::string> TextReader::parse_name() {
    const std::size_t start = pos_ + 1;
    const std::size_t end = plain_run_end(text_, start);
    if (end < text_.size() && text_[end] == '"') {
        pos_ = end + 1;
        return text_.substr(start, end - start);
    }
    // Escapes, non-ASCII (checked as UTF-8) or a fault: the general path from the start.
    SELKWARDEN_TRY(parse_string(scratch_));
    return std::string_view(scratch_);
}

Status TextReader::expect_colon_after_space() {
    const int c = peek();
    if (c == end_of_input)
        return fail("EOF while parsing an object");
    advance();
    if (c != ':')
        return fail("expected `:`");
    return {};
}

Status TextReader::skip_value() {
    const int c = peek();
    switch (c) {
        case 'n':
            return parse_literal("null");
        case 't':
            return parse_literal("true");
        case 'f':
            return parse_literal("false");
        case '"':
            return skip_string();
        case '[':
            return skip_run(
                *this, [this](bool first) { return next_element(first); },
                [this] { return skip_value(); });
        case '{':
            return skip_run(
                *this, [this](bool first) { return next_member(first); },
                [this]() -> Status {
                    if (peek() != '"') {
                        advance();
                        return fail("key must be a string");
                    }
                    SELKWARDEN_TRY(skip_string());
                    SELKWARDEN_TRY(expect_colon());
                    return skip_value();
                });
        case end_of_input:
            return fail("EOF while parsing a value");
        default:
            if (c == '-' || is_digit(c)) {
                SELKWARDEN_TRY(parse_number());
                return {};
            }
            advance();
            return fail("expected value");
    }
}

Status TextReader::enter() {
    if (++depth_ > max_depth)
        return fail("recursion limit exceeded");
    return {};
}

Status TextReader::finish() {
    if (peek() != end_of_input) {
        advance();
        return fail("trailing characters");
    }
    return {};
}

}  // namespace selkwarden_record::detail
