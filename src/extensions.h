// SPDX-License-Identifier: BSD-2-Clause
// The instruction sets beyond SSE2 that parts of the coder use where the
// processor has them, asked of it once per process. Every part that uses one
// has a plain way beside it that gives the same bytes.
#pragma once

namespace sornel {

struct Extensions {
    // SSSE3 and POPCNT: the zero bytes shuffled out of a packed stream.
    bool shuffle;
    // AVX2: the tables of pairs of a compression.
    bool avx2;
    // BMI1 and BMI2: the decoding loops of wide entries.
    bool bmi2;
};

// What this processor (and its system, for AVX2's registers) offers.
Extensions processorExtensions();

// What every call uses from here on: unless chooseExtensions has chosen,
// the first call chooses what processorExtensions offers.
Extensions extensionsInUse();

// Makes every call from here on, in every thread, use `extensions` as far
// as processorExtensions offers them. For the tests and the fuzzers, which
// hold the plain ways and the others to the same outcomes; the library
// never calls it.
void chooseExtensions(Extensions extensions);

}  // namespace sornel
