#include "huge_page_memory.hpp"

#include <sys/mman.h>

namespace selkwarden_core::crypto {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t rounded(std::size_t size) {
    return (size + huge_page - 1) / huge_page * huge_page;
}

}  // namespace

int allocate_huge_pages(std::uint8_t** memory, std::size_t size) {
    *memory = nullptr;
    const std::size_t length = rounded(size);
    if (length == 0 || length + huge_page < length) {
        return -1;
    }
    // Map one huge page more than needed, then trim head and tail to the aligned window.
    void* raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return -1;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(std::uintptr_t{huge_page} - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = huge_page - head;
    if (head != 0) {
        munmap(raw, head);
    }
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    // Advice only: without huge pages the memory still works, just slower.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    *memory = reinterpret_cast<std::uint8_t*>(aligned);
    return 0;
}

void free_huge_pages(std::uint8_t* memory, std::size_t size) {
    if (memory != nullptr) {
        munmap(memory, rounded(size));
    }
}

}  // namespace selkwarden_core::crypto
