// SPDX-License-Identifier: BSD-2-Clause
// The decoding tables and the decoding loop of the inflation: the look-up
// table built from the codes, and the packed stream turned into bytes.
#pragma once

#include <cstdint>

#include "../data.h"
#include "inflate_work.h"

namespace sornel {

// Builds the look-up tables of `work` for the codes of the record's rows
// (two symbols at least, lengths from genCodes, rows ordered by length) and
// returns the bits one look-up reads: the longest code, at most kFastBits.
// Entries whose bits start a longer code are 0; those codes walk the tree,
// which the caller lays out for them.
int buildDecodeTables(const Data& d, int longest, InflateWork& work);

// Decodes the `streambits` bits of `stream` (kStreamSlack zero bytes behind
// them) into `out`, at most `total` codes, and counts every symbol in `seen`
// (entry 0 counts nothing of use). `tablebits` is what buildDecodeTables
// returned for the tables of `work`; `tree` holds the codes longer than
// that. Returns the number of bytes, or -1 when the bits are not whole codes
// or hold more than `total` of them. Writes at most `total` bytes of `out`.
int decodeStream(const unsigned char* stream, long streambits, int tablebits, const unsigned char* tree, int total,
                 unsigned char* out, int* seen, InflateWork& work);

}  // namespace sornel
