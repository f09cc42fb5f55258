// SPDX-License-Identifier: BSD-2-Clause
// A second coder, written for the tests alone: the code assignment, the
// compression and a decoder that takes one bit at a time, each the plainest
// reading of the format, sharing nothing with the library's fast paths. The
// tests and the fuzz targets hold the library to it byte for byte and
// outcome for outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sornel_reference {

// One row of a symbol table and its code: the code's bits, first bit first.
struct CodedRow {
    unsigned char symbol;
    int count;
    std::string code;  // of '0' and '1'
};

// The rows in the order in which the file stores them, sorted by falling
// probability (count divided by the total, in single precision) with
// neighbours exchanged only where strictly smaller, then split into codes by
// the halving threshold and dealt out again by length. Every count at least
// 1, the total at most 32767.
std::vector<CodedRow> assignCodes(const std::vector<unsigned char>& symbols, const std::vector<int>& counts);

enum class Status { ok, notValid, tooLarge, tooSmall, zeroByte };

struct Result {
    Status status;
    std::vector<unsigned char> bytes;  // the result when status is ok
};

// Compresses `size` bytes of `in`: the whole compressed file, or zeroByte
// for an input holding a byte of value 0, tooLarge for more than 32767 bytes
// or a packed stream longer than 32767 bytes.
Result compress(const unsigned char* in, std::size_t size);

// Inflates the compressed file of exactly `size` bytes at `file` into at most
// `capacity` bytes: notValid for a file that breaks the layout, tooSmall for
// more bytes than `capacity`. A table of one symbol holds no code bits and
// inflates to its symbol as often as its count says.
Result inflate(const unsigned char* file, std::size_t size, std::size_t capacity);

}  // namespace sornel_reference
