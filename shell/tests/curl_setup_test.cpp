// The memory functions libcurl gets: no block goes back to malloc with the bytes it held, also
// when growing moves it.

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "curl_setup.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"

namespace shell {
namespace {

// Long: searched for from byte 32 on (heap_scan.hpp).
constexpr std::string_view kHeader = "Authorization: Bearer token-8Hj3Kl6Zx1Cv9Bn4Mq7We2Rt5Y-TOKEN";

// A sanitizer build checks the blocks' use; the heap is searched where it is the system's.
TEST(ZeroingMemory, NoBlockIsFreedWithItsBytes) {
    const bool searched = freed_block_check::available();
    using namespace zeroing_memory;
    // Each takes a block holding the header and gives the block that holds it now, or none.
    struct Case {
        const char* what;
        void* (*use)(void* block);
    };
    const Case cases[] = {
        {"freed",
         [](void* block) -> void* {
             release(block);
             return nullptr;
         }},
        {"grown: moved", [](void* block) { return reallocate(block, 1 << 16); }},
        {"shrunk: kept", [](void* block) { return reallocate(block, 8); }},
        {"duplicated, then freed",
         [](void* block) -> void* {
             char* copy = duplicate(static_cast<const char*>(block));
             release(block);
             return copy;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* block = static_cast<char*>(allocate(kHeader.size() + 1));
        ASSERT_NE(block, nullptr);
        std::memcpy(block, kHeader.data(), kHeader.size() + 1);
        void* holder = c.use(block);
        if (holder)
            EXPECT_EQ(std::memcmp(holder, kHeader.data(), kHeader.size()), 0);
        if (searched)
            EXPECT_EQ(heap_scan::copies(kHeader), holder ? 1u : 0u);
        release(holder);
        if (searched)
            EXPECT_EQ(heap_scan::copies(kHeader), 0u);
    }
}

}  // namespace
}  // namespace shell
