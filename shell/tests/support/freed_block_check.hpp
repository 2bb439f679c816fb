#pragma once

#include <initializer_list>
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

namespace detail {
void inspect(void* block) noexcept;
}  // namespace detail

}  // namespace freed_block_check
