#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Searches the process's heap for a text: the pages in memory of the main heap and of the
// anonymous writable mappings (the arenas of other threads, large blocks, thread stacks), live
// and freed blocks alike.

namespace heap_scan {

// How often the text is there; nothing when the process's mappings cannot be read. One longer than
// 40 bytes is searched for from its byte 32 on: a freed block loses its first 16 to 32 bytes to the
// allocator's bookkeeping. The search allocates nothing, so a block freed just before is not handed
// out to it and overwritten.
std::optional<std::size_t> copies(std::string_view text);

// The same in the main heap only: for a single thread, every small block of malloc (GLib's
// too) and nothing of WebKit's JavaScript engine, which maps memory of its own.
std::optional<std::size_t> copies_in_main_heap(std::string_view text);

}  // namespace heap_scan
