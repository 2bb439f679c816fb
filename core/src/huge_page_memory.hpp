#pragma once

#include <cstddef>
#include <cstdint>

namespace selkwarden_core::crypto {

// Anonymous memory aligned to 2 MiB and marked for transparent huge pages: first touching 64 MiB
// of ordinary pages costs more than the hashing itself. Signatures of libargon2's callbacks.
int allocate_huge_pages(std::uint8_t** memory, std::size_t size);
void free_huge_pages(std::uint8_t* memory, std::size_t size);

}  // namespace selkwarden_core::crypto
