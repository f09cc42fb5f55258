// SPDX-License-Identifier: BSD-2-Clause
// The work memory of one compression: the packed stream and the places of its
// zero bytes. Too large for a small thread's stack, so the library keeps it
// in its context and the program on the heap.
#pragma once

#include <cstdint>

#include "../capacities.h"
#include "../checked_table.h"

namespace sornel {

// Every input byte can take a code of kMaxCodeBits bits; the packer may store
// a whole 64-bit word at the end.
constexpr int kPackCapacity = kMaxBytes * kMaxCodeBits / 8 + kStreamSlack;

// The tables after the packed stream are checked tables: an index past one
// would write into the next.
struct CompressWork {
    unsigned char packed[kPackCapacity];
    // Indexes of the zero bytes of the packed stream, in stream order.
    CheckedTable<std::uint16_t, kZeroTableEntries> zeroat;
    // The joined codes of two bytes and their length, at the index the two
    // make as a 16-bit little-endian number: 320 KB, the larger part of a
    // context, of which a compression writes and reads only the rows and
    // columns of its symbols. Indexed by the rows of the symbols instead,
    // the tables would be smaller, but a pair would cost two look-ups more.
    CheckedTable<std::uint32_t, 1 << 16> pairs;
    CheckedTable<unsigned char, 1 << 16> pairlength;
};

}  // namespace sornel
