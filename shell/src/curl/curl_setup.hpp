#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace shell {

// Sets libcurl up, once per process, with memory functions that zero each block before it goes
// back to malloc: its request and reply buffers hold bearer tokens and token replies. Every user
// of libcurl calls this before it makes a handle. The error is libcurl's text.
std::expected<void, std::string> set_up_curl();

// The memory functions handed to libcurl. A block is zeroed over its whole usable size before
// it is freed; a block that must grow moves to a new one, and the old one is zeroed.
namespace zeroing_memory {
void* allocate(std::size_t size);
void release(void* block);
void* reallocate(void* block, std::size_t size);
char* duplicate(const char* text);
void* allocate_zeroed(std::size_t count, std::size_t size);
}  // namespace zeroing_memory

}  // namespace shell
