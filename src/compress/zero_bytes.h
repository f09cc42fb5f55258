// SPDX-License-Identifier: BSD-2-Clause
// Removing the zero bytes of a packed stream by byte shuffles, and the choice
// between that way and the plain one of the layout, made once per process.
#pragma once

#include <cstdint>

namespace sornel {

// The two ways the layout copies the payload, the packed stream without its
// zero bytes, where they stand a few bytes apart: shuffled out a block at a
// time (shuffleOutZeros), or the runs between them copied one by one.
enum class ZeroRemoval { shuffle, plain };

// Whether this processor has what shuffleOutZeros needs (SSSE3 and POPCNT).
bool canShuffle();

// The way of every compression from here on. Unless chooseZeroRemoval has
// chosen one, the first call chooses the shuffle where canShuffle holds and
// the plain way elsewhere.
ZeroRemoval zeroRemoval();

// Makes `way` the way of every compression from here on, in every thread;
// the shuffle only where canShuffle holds (else the plain way stays). For
// the tests and the fuzzers, which hold both ways to the same files.
void chooseZeroRemoval(ZeroRemoval way);

// Copies the bytes other than 0 among the `size` bytes `stream` to
// `payload`, in their order, and returns the end of what it copied, which
// must be `payloadend`: the caller knows the number of zero bytes. Writes
// nothing at or beyond `payloadend`. Only where canShuffle holds.
unsigned char* shuffleOutZeros(const unsigned char* stream, int size, unsigned char* payload,
                               unsigned char* payloadend);

}  // namespace sornel
