#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden {

// A password kept in memory; its bytes are zeroed when it is replaced or destroyed.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText other) noexcept {
        wipe();
        text_.swap(other.text_);
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }
    const std::string& str() const { return text_; }

private:
    void wipe() noexcept { selkwarden_wipe::wipe_texts(text_); }

    std::string text_;
};

}  // namespace selkwarden
