// SPDX-License-Identifier: BSD-2-Clause
// The look-up tables of the inflation: built from the codes, an entry of the
// next bits yields every code they hold whole; and the symbols counted from
// the look-ups of each entry.
#pragma once

#include <cstdint>

#include "../data.h"
#include "inflate_work.h"

namespace sornel {

// A look-up entry, one 64-bit word laid out for the decoding loop: the bits
// that it consumes in the lowest byte (a shift takes its count straight from
// the register), the number of its codes in the next byte, then their
// symbols, the first lowest (stored to the output as one word, rotated so
// that the symbols come first: the output moves on by the number of codes,
// and what the store wrote beyond them is overwritten by the next codes or
// lies beyond the output). 0 where the bits start a code longer than the
// table.
constexpr int kCodesShift = 8;
constexpr int kSymbolsShift = 16;

// The codes one entry holds at most: the six bytes above the two counts.
constexpr int kMaxCodesPerEntry = 6;

// A single-code entry: symbol | length << 8, 0 where the code is longer than
// the table. The entries are built from these, and the codes near the ends
// of the stream are decoded by them one at a time.
constexpr unsigned kSingleLengthShift = 8;

// What follows the first code of an entry: the codes that the bits behind
// it hold whole, up to one fewer than the entry holds, laid out as the entry
// (bits and number of codes in its lowest bytes) with the codes' symbols
// from the byte behind the first code's on, so that an entry is its tail
// plus its first code. The tails of r bits y stand at tails[2^r + y], for
// every r up to the widest any first code leaves.
constexpr int kTailSymbolsShift = kSymbolsShift + 8;

// The look-up tables of one inflation: the bits one look-up reads, and
// whether its entries hold up to six codes, their symbols counted by
// counting the look-ups of each entry, or two, counted as they are decoded.
struct DecodeTables {
    int bits;
    bool wide;
};

// Builds the look-up tables of `work` for the codes of the record's rows
// (two symbols at least, lengths from genCodes, rows ordered by length) and
// `total` bytes to decode. The table reads at most kFastBits bits, at least
// the longest code up to kFastBits bits, and more where the bytes to decode
// pay for a wider table. Entries whose bits start a longer code are 0; those
// codes walk the tree, which the caller lays out for them.
DecodeTables buildDecodeTables(const Data& d, int longest, int total, InflateWork& work);

// Adds the symbols of the look-ups counted in `work.hits` to `seen`, and
// leaves every count there 0 (`work.hitsclear`). An entry is its first code
// and a tail of the bits behind it: the look-ups of the entries of one first
// code add up to that code's count, and those of one tail, over every first
// code of its length, weigh the tail's codes. Far fewer tails than entries
// hold a code. The tails are those that buildDecodeTables left in `work` for
// the wide table of `tablebits` bits.
void countHits(const Data& d, int tablebits, InflateWork& work, int* seen);

// countHits for the narrow table of `tablebits` bits: its entries hold a
// first code and the one code, if any, that the bits behind it begin with.
void countNarrowHits(const Data& d, int tablebits, InflateWork& work, int* seen);

}  // namespace sornel
