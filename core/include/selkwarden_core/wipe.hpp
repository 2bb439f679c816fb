#pragma once

// The core's names for the zeroing helpers of selkwarden_wipe/wipe.hpp, which the record code
// calls unqualified.

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core {

using selkwarden_wipe::reserve_wiped;
using selkwarden_wipe::wipe_bytes;
using selkwarden_wipe::wipe_texts;
using selkwarden_wipe::Wipeable;

}  // namespace selkwarden_core
