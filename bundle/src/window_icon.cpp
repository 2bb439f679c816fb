/*
 * Supplies the window icon from a 32 x 32 RGBA pixel table compiled in from an included file, with
 * the table's size checked when the code is compiled.
 */
#include "window_icon.hpp"

#include <cstdint>

namespace bundle {

namespace {

constexpr int kSide = 32;

constexpr std::uint8_t kPixels[] = {
#include "window_icon_rgba.inc"
};

// 32 * 32 * 4 = 4096 bytes, so a table of any other length stops the build here rather than giving
// a short or long icon.
static_assert(sizeof kPixels == kSide * kSide * 4, "the window icon is 32 x 32 RGBA");

}  // namespace

shell::Icon window_icon() {
    return shell::Icon{kSide, kSide, kPixels};
}

}  // namespace bundle
