#pragma once

#include <mutex>
#include <utility>

namespace selkwarden {

// A value that is reached only while its own mutex is held.
template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
        T& operator*() const { return value_; }
        T* operator->() const { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Access lock() { return Access{mutex_, value_}; }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace selkwarden
