// SPDX-License-Identifier: BSD-2-Clause
// The instructions beyond SSE2 that the compression may use, asked of the
// processor once per process, and the parts of it that use them: the zero
// bytes shuffled out of a packed stream.
#pragma once

namespace sornel {

// The instruction sets a compression may use: the byte shuffles (SSSE3 and
// POPCNT), for the zero bytes of the packed stream, and AVX2, for the
// tables of pairs. Every part that uses one has a plain way beside it that
// gives the same bytes.
struct Extensions {
    bool shuffle;
    bool avx2;
};

// What this processor (and its system, for AVX2's registers) offers.
Extensions processorExtensions();

// What every compression uses from here on: unless chooseExtensions has
// chosen, the first call chooses what processorExtensions offers.
Extensions extensionsInUse();

// Makes every compression from here on, in every thread, use `extensions`
// as far as processorExtensions offers them. For the tests and the
// fuzzers, which hold the plain ways and the others to the same files.
void chooseExtensions(Extensions extensions);

// Copies the bytes other than 0 among the `size` bytes `stream` to
// `payload`, in their order, and returns the end of what it copied, which
// must be `payloadend`: the caller knows the number of zero bytes. Writes
// nothing at or beyond `payloadend`. Only where the shuffles are offered.
unsigned char* shuffleOutZeros(const unsigned char* stream, int size, unsigned char* payload,
                               unsigned char* payloadend);

}  // namespace sornel
