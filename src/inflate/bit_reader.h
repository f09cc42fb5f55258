// SPDX-License-Identifier: BSD-2-Clause
// The bit reader of the decoding: the packed stream read as 64-bit windows,
// the first bit highest, from any bit on.
#pragma once

#include <cstdint>

#include "../bytes.h"

namespace sornel {

// The bits of `stream` from bit `pos` on, at least 57 of them, the first
// highest: one load from the byte that holds bit `pos` and one shift. The
// stream has kStreamSlack zero bytes behind it, so a window may reach past
// its last bit and holds zero bits there.
inline std::uint64_t windowAt(const unsigned char* stream, long pos) {
    return readBE64(stream + (pos >> 3)) << (pos & 7);
}

// The eight bytes at `at` with their lowest bit set, shifted past the first
// `skip` bits, taken modulo 64 as the shift instruction takes them: a window whose mark moves up with every shift of
// the bits consumed, so that its trailing zeros count the bits consumed since
// the load. The mark takes the place of the lowest bit, which no look-up of
// a window reads.
inline std::uint64_t markedWindowAt(const unsigned char* at, std::uint64_t skip) {
    return (readBE64(at) | 1) << (skip & 63);
}

}  // namespace sornel
