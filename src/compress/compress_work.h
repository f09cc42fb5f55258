// SPDX-License-Identifier: BSD-2-Clause
// The work memory of one compression: the packed stream and the places of its
// zero bytes. Too large for a small thread's stack, so the library keeps it
// in its context and the program on the heap.
#pragma once

#include <cstdint>

#include "../capacities.h"

namespace sornel {

// Every input byte can take a code of kMaxCodeBits bits; the packer may store
// a whole 64-bit word at the end.
constexpr int kPackCapacity = kMaxBytes * kMaxCodeBits / 8 + kStreamSlack;

struct CompressWork {
    unsigned char packed[kPackCapacity];
    // Indexes of the zero bytes of the packed stream, in stream order.
    std::uint16_t zeroat[kZeroTableEntries];
};

}  // namespace sornel
