// SPDX-License-Identifier: BSD-2-Clause
// The work memory of one inflation: the packed stream rebuilt, the decoding
// tables and room for a result larger than the caller's buffer. Too large for
// a small thread's stack, so the library keeps it in its context and the
// program on its own stack.
#pragma once

#include <cstdint>

#include "../capacities.h"

namespace sornel {

// Codes up to this long are decoded by one look-up; longer ones walk the tree.
constexpr int kFastBits = 11;

struct InflateWork {
    // The packed stream with its zero bytes in place, and zero bytes behind
    // it for the bit reader.
    unsigned char stream[kMaxBytes + kStreamSlack];
    // Sized to the longest code up to kFastBits bits; the decoding reads the
    // first 2^bits entries. The code that the next bits start, or 0 where it
    // is longer: the building block of the pairs.
    std::uint16_t lookup[1 << kFastBits];
    // The one or two codes that the next bits hold whole.
    std::uint32_t pairs[1 << kFastBits];
    // How often the decoding looked each entry of the pairs up, when it
    // counts the symbols that way.
    std::uint32_t hits[1 << kFastBits];
    // The decoded bytes when the caller's buffer is smaller than the counts
    // promise: they are copied out only if they turn out to fit.
    unsigned char spill[kMaxBytes];
};

}  // namespace sornel
