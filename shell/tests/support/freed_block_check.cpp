#include "freed_block_check.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FREED_BLOCK_CHECK_OWN_ALLOCATOR 1
#endif

namespace freed_block_check {
namespace {

constexpr std::size_t kMaxWatched = 8;
std::array<std::string_view, kMaxWatched> watched;
std::array<std::atomic<int>, kMaxWatched> freed_with_copy{};
std::atomic<bool> armed{false};

// Where freed blocks' bytes are kept: mapped once, never part of malloc's heap.
constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;
unsigned char* kept = nullptr;
std::atomic<bool> keeping{false};
std::atomic<std::size_t> kept_size{0};

}  // namespace

namespace detail {

// Runs inside operator delete: allocates nothing.
void inspect(void* block) noexcept {
    if (!block || !armed.load(std::memory_order_relaxed))
        return;
    const std::size_t size = ::malloc_usable_size(block);
    for (std::size_t i = 0; i < kMaxWatched; ++i) {
        if (!watched[i].empty() && ::memmem(block, size, watched[i].data(), watched[i].size()))
            freed_with_copy[i].fetch_add(1, std::memory_order_relaxed);
    }
    if (keeping.load(std::memory_order_relaxed)) {
        // Past the capacity the count still grows: kept_bytes_hold then knows it missed some.
        const std::size_t at = kept_size.fetch_add(size, std::memory_order_relaxed);
        if (at + size <= kKeptCapacity)
            std::memcpy(kept + at, block, size);
    }
}

}  // namespace detail

bool available() {
#ifdef FREED_BLOCK_CHECK_OWN_ALLOCATOR
    return false;
#else
    return true;
#endif
}

void watch(std::initializer_list<std::string_view> secrets) {
    watched = {};
    std::size_t i = 0;
    for (std::string_view secret : secrets) {
        if (i < kMaxWatched)
            watched[i++] = secret;
    }
    for (auto& count : freed_with_copy)
        count = 0;
    keeping = false;
    if (kept)
        std::memset(kept, 0, std::min(kept_size.load(), kKeptCapacity));
    kept_size = 0;
}

void arm() {
    armed = true;
}

void disarm() {
    armed = false;
}

void keep_freed_bytes() {
    if (!kept) {
        void* mapped = ::mmap(nullptr, kKeptCapacity, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        kept = static_cast<unsigned char*>(mapped);
    }
    keeping = true;
}

std::optional<bool> kept_bytes_hold(std::string_view text) {
    const std::size_t size = kept_size.load();
    if (!kept || size > kKeptCapacity)
        return std::nullopt;
    return ::memmem(kept, size, text.data(), text.size()) != nullptr;
}

std::vector<std::string_view> found() {
    std::vector<std::string_view> texts;
    for (std::size_t i = 0; i < kMaxWatched; ++i) {
        if (!watched[i].empty() && freed_with_copy[i].load() > 0)
            texts.push_back(watched[i]);
    }
    return texts;
}

}  // namespace freed_block_check

#ifndef FREED_BLOCK_CHECK_OWN_ALLOCATOR
// The default operator new takes its blocks from malloc; these give them back there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    freed_block_check::detail::inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    freed_block_check::detail::inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    freed_block_check::detail::inspect(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    freed_block_check::detail::inspect(block);
    std::free(block);
}
#pragma GCC diagnostic pop
#endif
