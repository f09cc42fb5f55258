// SPDX-License-Identifier: BSD-2-Clause
// The decoding loop of the inflation: the packed stream turned into bytes by
// the look-up tables of decode_tables.h.
#pragma once

#include <cstdint>

#include "../data.h"
#include "decode_tables.h"
#include "inflate_work.h"

namespace sornel {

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
