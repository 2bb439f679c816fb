#pragma once

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Zeroing of secrets before their memory is released, so that a password, a key or an entry of
// a closed vault cannot be read from freed memory.

namespace selkwarden_wipe {

// Zeroes bytes in a way the compiler does not drop.
inline void wipe_bytes(void* data, std::size_t size) noexcept {
    if (size > 0)
        explicit_bzero(data, size);
}

// The whole capacity, then empties it: a short text lives inside the object, and a shrunk or
// moved-from one keeps its old bytes past its size.
inline void wipe_texts(std::string& text) noexcept {
    wipe_bytes(text.data(), text.capacity());
    text.clear();
}

template <class T>
concept Wipeable = requires(T& value) {
    wipe_texts(value);
};

// Every element, then the storage itself, which still holds bytes of elements that were moved
// or erased. Leaves the vector empty.
template <Wipeable T>
void wipe_texts(std::vector<T>& values) {
    for (auto& value : values)
        wipe_texts(value);
    values.clear();
    wipe_bytes(values.data(), values.capacity() * sizeof(T));
}

// Room for exactly `capacity` elements when there is less; storage outgrown is wiped before it
// is released.
template <Wipeable T>
void reserve_wiped_exactly(std::vector<T>& values, std::size_t capacity) {
    if (capacity <= values.capacity())
        return;
    std::vector<T> bigger;
    bigger.reserve(capacity);
    for (auto& value : values)
        bigger.push_back(std::move(value));
    wipe_texts(values);
    values.swap(bigger);
}

// Room for `wanted` elements, the storage at least doubled when it grows (so that adding one
// at a time moves each element only a few times); storage outgrown is wiped before it is
// released.
template <Wipeable T>
void reserve_wiped(std::vector<T>& values, std::size_t wanted) {
    if (wanted > values.capacity())
        reserve_wiped_exactly(values, std::max(wanted, 2 * values.capacity()));
}

}  // namespace selkwarden_wipe
