// SPDX-License-Identifier: BSD-2-Clause
// Every capacity of the program, named once.
#pragma once

#include <cstdint>

namespace sornel {

// A file name typed at a prompt: at most this many characters, then a NUL.
constexpr int kMaxNameLength = 4095;

// Rows of the symbol table: one per byte value; byte value 0 is never a symbol.
constexpr int kTableRows = 256;
constexpr int kMaxSymbols = 255;

// The longest code the splitting can give to a table whose counts add up to
// at most kMaxBytes.
constexpr int kMaxCodeBits = 15;

// A code of L bits uses tree slots below 2^(L+2), so this flat tree holds
// every code the splitting can give.
constexpr int kTreeSlots = 1 << (kMaxCodeBits + 2);

// Counts and sizes are 16-bit signed values: the input, the decoded bytes and
// the packed stream each hold at most this many bytes.
constexpr int kMaxBytes = 32767;

// Entries of the zero-byte table: the zero count and one gap for every byte of
// the packed stream.
constexpr int kZeroTableEntries = kMaxBytes + 1;

// The largest compressed file: the symbol count, 255 symbols with their
// counts, the three stream fields, a gap for every packed byte and the
// payload (together at most one byte for every packed byte).
constexpr int kMaxCompressedSize = 2 + 3 * kMaxSymbols + 6 + 2 * kMaxBytes;

// Zero bytes appended behind a packed stream so that the bit readers and
// writers may touch a whole 64-bit word beyond its last byte.
constexpr int kStreamSlack = 16;

}  // namespace sornel
