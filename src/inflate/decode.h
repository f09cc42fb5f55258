// SPDX-License-Identifier: BSD-2-Clause
// The decoding tables and the decoding loop of the inflation: the look-up
// table built from the codes, and the packed stream turned into bytes.
#pragma once

#include <cstdint>

#include "../data.h"
#include "inflate_work.h"

namespace sornel {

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

// Decodes the `streambits` bits of `stream` (kStreamSlack zero bytes behind
// them), coded by the rows of `d`, into `out`, at most `total` codes, and
// counts every symbol in `seen` (entry 0 counts nothing of use): only the
// counters of the table's symbols and of 0 are written, cleared first, and
// only the table's are of use. `tables` is what buildDecodeTables
// returned for the tables of `work` and the same `total`; `tree` holds the
// codes longer than the table. Returns the number of bytes, or -1 when the
// bits are not whole codes or hold more than `total` of them. Writes at most
// `total` bytes of `out`.
int decodeStream(const Data& d, const unsigned char* stream, long streambits, DecodeTables tables,
                 const unsigned char* tree, int total, unsigned char* out, int* seen, InflateWork& work);

}  // namespace sornel
