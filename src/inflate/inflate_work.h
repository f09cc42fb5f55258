// SPDX-License-Identifier: BSD-2-Clause
// The work memory of one inflation: the packed stream rebuilt, the decoding
// tables and room for a result larger than the caller's buffer. Too large for
// a small thread's stack, so the library keeps it in its context and the
// program on the heap.
#pragma once

#include <cstdint>

#include "../capacities.h"

namespace sornel {

// Codes up to this long are decoded by one look-up; longer ones walk the tree.
constexpr int kFastBits = 11;

struct InflateWork {
    // How often the decoding looked each entry up, when it counts the
    // symbols that way (two halves decoded at once count into it both).
    // First, so that memory shared with other work can leave them apart.
    std::uint32_t hits[1 << kFastBits];
    // Whether every count in `hits` is 0, as countHits leaves them. Whoever
    // makes or lends this memory sets it: false, unless it knows the memory
    // zeroed.
    bool hitsclear;
    // The packed stream with its zero bytes in place, and zero bytes behind
    // it for the bit reader.
    unsigned char stream[kMaxBytes + kStreamSlack];
    // Sized to the widest table of kFastBits bits; the decoding reads the
    // first 2^bits entries. The code that the next bits start, or 0 where it
    // is longer: the building block of the entries.
    std::uint16_t lookup[1 << kFastBits];
    // The codes that the next bits hold whole: up to six in a wide entry,
    // two in a narrow one (its lower half).
    union {
        std::uint64_t wide[1 << kFastBits];
        std::uint32_t narrow[1 << kFastBits];
    } entries;
    // What follows the first code of an entry: for each width r below the
    // table's, the codes of every r bits, from entry 2^r on.
    std::uint64_t tails[1 << kFastBits];
    // Those look-ups added up for each tail, laid out as the tails, while
    // countHits turns them into symbol counts.
    std::uint32_t tailhits[1 << kFastBits];
    // The bytes of the second half, when two are decoded at once.
    unsigned char side[kMaxBytes];
    // The decoded bytes when the caller's buffer is smaller than the counts
    // promise: they are copied out only if they turn out to fit.
    unsigned char spill[kMaxBytes];
};

}  // namespace sornel
