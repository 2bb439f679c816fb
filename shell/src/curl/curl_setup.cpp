/*
 * Gives libcurl allocation functions whose release wipes a block over its usable size before
 * freeing it, and installs them with curl_global_init_mem. set_up_curl runs that once and hands
 * every caller the result of that single call.
 */
#include "curl_setup.hpp"

#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "selkwarden_wipe/wipe.hpp"

namespace shell {

namespace zeroing_memory {

void* allocate(std::size_t size) {
    return std::malloc(size);
}

void release(void* block) {
    if (!block)
        return;
    // malloc_usable_size can be larger than the size asked for, so the slack at the end is wiped
    // too.
    selkwarden_wipe::wipe_bytes(block, ::malloc_usable_size(block));
    std::free(block);
}

void* reallocate(void* block, std::size_t size) {
    if (!block)
        return std::malloc(size);
    const std::size_t held = ::malloc_usable_size(block);
    // Shrunk in place, malloc would free the tail unzeroed: the block stays as it is.
    if (size <= held)
        return block;
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    // held is smaller than size here, so the new block has room for every held byte.
    std::memcpy(moved, block, held);
    release(block);
    return moved;
}

char* duplicate(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

void* allocate_zeroed(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

}  // namespace zeroing_memory

std::expected<void, std::string> set_up_curl() {
    static std::once_flag once;
    // The result is static: every call after the first gets the same outcome, and a failed init is
    // not tried again.
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        using namespace zeroing_memory;
        result = curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, release, reallocate, duplicate,
                                      allocate_zeroed);
    });
    if (result != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(result)));
    return {};
}

}  // namespace shell
