// SPDX-License-Identifier: BSD-2-Clause
// The zero bytes shuffled out of a packed stream, where the processor has
// the byte shuffles (Extensions::shuffle).
#pragma once

namespace sornel {

// Copies the bytes other than 0 among the `size` bytes `stream` to
// `payload`, in their order, and returns the end of what it copied, which
// must be `payloadend`: the caller knows the number of zero bytes. Writes
// nothing at or beyond `payloadend`. Only where the shuffles are offered.
unsigned char* shuffleOutZeros(const unsigned char* stream, int size, unsigned char* payload,
                               unsigned char* payloadend);

}  // namespace sornel
