#include "selkwarden_record/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace selkwarden_record::detail {

namespace {

constexpr std::array<bool, 256> needs_escape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// Whether any byte of the word is below 0x20, '"' or '\\' (exact as a yes or no; which byte
// is left to the table).
constexpr bool any_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = ones << 7;
    const auto any_below = [](std::uint64_t w, std::uint64_t n) {
        return (w - ones * n) & ~w & highs;
    };
    return (any_below(word, 0x20) | any_below(word ^ (ones * '"'), 1) |
            any_below(word ^ (ones * '\\'), 1)) != 0;
}

// The bytes an escaped byte adds: one for a short escape (\n), five for \u00xx.
constexpr std::array<std::uint8_t, 256> escape_growth = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (needs_escape[c])
            table[c] = 5;
    }
    for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'})
        table[c] = 1;
    return table;
}();

}  // namespace

std::size_t written_string_size(std::string_view text) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (any_escape(word))
            break;
    }
    std::size_t size = text.size() + 2;
    for (; i < text.size(); ++i)
        size += escape_growth[static_cast<unsigned char>(text[i])];
    return size;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t i = 0;
    // Eight bytes per step while none needs escaping, then byte by byte.
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        if (any_escape(word))
            break;
    }
    while (i < text.size() && !needs_escape[static_cast<unsigned char>(text[i])])
        ++i;
    if (i == text.size()) {
        // The usual text, nothing to escape: quotes and bytes under one capacity check.
        const std::size_t at = out.size();
        const std::size_t length = at + text.size() + 2;
        // Not the callback's size: libstdc++ 12 passes the grown capacity there.
        out.resize_and_overwrite(length, [&](char* data, std::size_t) {
            data[at] = '"';
            std::memcpy(data + at + 1, text.data(), text.size());
            data[length - 1] = '"';
            return length;
        });
        return;
    }
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape[c])
            continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

void write_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void write_signed(std::string& out, std::int64_t value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace selkwarden_record::detail
