#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A test binary linked with this gets an operator delete that, while armed, searches every block
// it frees for the watched texts before the block goes back to malloc: a copy of a secret freed
// unwiped is seen. Sanitizer builds bring their own allocator; there nothing is checked.

namespace freed_block_check {

// False in a sanitizer build.
bool available();

// The blocks freed while armed are searched for these texts (at most 8; the views must stay
// valid). Forgets what was found before.
void watch(std::initializer_list<std::string_view> secrets);

// Blocks freed between the two are searched.
void arm();
void disarm();

// The watched texts some freed block held, each once.
std::vector<std::string_view> found();

// For a text known only after the call (a generated password): from now until the next
// watch(), the bytes of every block freed while armed are also kept (up to 16 MiB), to be
// searched afterwards. watch() zeroes them, so no later heap search meets them.
void keep_freed_bytes();
// Whether a block freed while kept held the text; nothing when more was freed than is kept.
std::optional<bool> kept_bytes_hold(std::string_view text);

// The parts as one text, made at its final size: building it leaves no freed copy of a secret
// behind for the check to find.
inline std::string text_of(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

namespace detail {
void inspect(void* block) noexcept;
}  // namespace detail

}  // namespace freed_block_check
