// SPDX-License-Identifier: BSD-2-Clause
// In-memory runs of the coder for the tests: the compressing side's table and
// codes, whole compressions and inflations, each on a fresh record and from a
// block of exactly the input's size.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "data.h"
#include "support.h"

namespace sornel_test {

// The coder's own names, which these tests use as the coder does.
using namespace sornel;

inline const unsigned char* asBytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Bytes as spaced hexadecimal pairs ("03 00 61"), so that a failed comparison
// of two files reads like the layout tables.
inline std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty()) text.push_back(' ');
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

// Empty when `actual` equals `expected`; otherwise where they first differ,
// short enough to read for files of any size.
inline std::string difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at) + ": " + hex(actual.substr(at, 8)) + " instead of " +
           hex(expected.substr(at, 8));
}

// A record is large: always on the heap.
inline std::unique_ptr<Data> freshRecord() { return std::make_unique<Data>(); }

// The record after the compressing side's steps up to the codes.
inline std::unique_ptr<Data> codedRecord(const std::string& input) {
    std::unique_ptr<Data> d = freshRecord();
    d->countSymbols(asBytes(input), static_cast<int>(input.size()));
    d->sortProbs();
    d->genCodes();
    return d;
}

// The code of row `row` as a text of 0 and 1.
inline std::string codeText(const Data& d, int row) {
    std::string text;
    for (int j = 0; j < d.length[row]; ++j) text.push_back(d.bits[row][j] != 0 ? '1' : '0');
    return text;
}

// The code of `symbol`, or "?" when it has no row.
inline std::string codeOf(const Data& d, unsigned char symbol) {
    for (int r = 0; r < d.noofchars; ++r) {
        if (d.chars[r] == symbol) return codeText(d, r);
    }
    return "?";
}

// The codes of `symbols` by the record `coded`, one after the other, as a
// text of 0 and 1.
inline std::string codeBits(const Data& coded, const std::string& symbols) {
    std::string bits;
    for (const char c : symbols) bits += codeOf(coded, static_cast<unsigned char>(c));
    return bits;
}

// The compressed file of the table of the record `coded` and the code bits
// `bits` (a text of 0 and 1), built one bit at a time and its zero-byte table
// from positions counted from 1: the plain reading of the layout that the
// fast packer is held to, and a way to write files that no compression would
// (a stream beyond the limit, codes other than those the counts promise).
inline std::string fileOfCodeBits(const Data& coded, const std::string& bits) {
    const auto put16 = [](std::string& file, int value) {
        file.push_back(static_cast<char>(value & 0xFF));
        file.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    std::vector<unsigned char> stream(1, 0);
    int k = 0;
    for (const char bit : bits) {
        stream.back() = static_cast<unsigned char>(stream.back() | ((bit - '0') << (7 - k)));
        if (++k == 8) {
            k = 0;
            stream.push_back(0);
        }
    }
    std::string file;
    put16(file, coded.noofchars);
    for (int r = 0; r < coded.noofchars; ++r) file.push_back(static_cast<char>(coded.chars[r]));
    for (int r = 0; r < coded.noofchars; ++r) put16(file, coded.number[r]);
    put16(file, static_cast<int>(stream.size()) - 1);
    put16(file, k);
    std::vector<int> gaps;
    std::string payload;
    int previous = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 0) {
            gaps.push_back(static_cast<int>(i) + 1 - previous);
            previous = static_cast<int>(i) + 1;
        } else {
            payload.push_back(static_cast<char>(stream[i]));
        }
    }
    put16(file, static_cast<int>(gaps.size()));
    for (const int gap : gaps) put16(file, gap);
    return file + payload;
}

// The compressed file that packs `symbols` with the codes of the record
// `coded`, as fileOfCodeBits lays it out.
inline std::string packedFile(const Data& coded, const std::string& symbols) {
    return fileOfCodeBits(coded, codeBits(coded, symbols));
}

// The compressed file of `input` as the layout describes it.
inline std::string layoutByBits(const std::string& input) { return packedFile(*codedRecord(input), input); }

struct Compressed {
    Outcome outcome;
    std::string file;        // the compressed bytes when outcome is done
    std::int32_t compsize;   // the record's count of them
};

// Compresses `input` on a fresh record, read from a block of exactly its size.
inline Compressed compressInMemory(const std::string& input) {
    ExactBlock in(input);
    const int size = static_cast<int>(input.size());
    std::unique_ptr<Data> d = freshRecord();
    d->countSymbols(in.data(), size);
    d->sortProbs();
    d->genCodes();
    std::vector<unsigned char> file(kMaxCompressedSize);
    int filesize = -1;
    const Outcome outcome = d->compressBytes(in.data(), size, file.data(), &filesize);
    Compressed result{outcome, std::string(), d->compsize};
    if (outcome == Outcome::done) result.file.assign(file.begin(), file.begin() + filesize);
    return result;
}

struct Inflated {
    Outcome outcome;
    std::string bytes;  // the decoded bytes when outcome is done
};

// Inflates `file` on a fresh record, read from a block of exactly its size,
// into an output of kMaxBytes.
inline Inflated inflateInMemory(const std::string& file) {
    ExactBlock in(file);
    std::unique_ptr<Data> d = freshRecord();
    std::vector<unsigned char> out(kMaxBytes);
    int size = -1;
    const Outcome outcome = d->inflateBytes(in.data(), static_cast<int>(file.size()), out.data(), &size);
    Inflated result{outcome, std::string()};
    if (outcome == Outcome::done) result.bytes.assign(out.begin(), out.begin() + size);
    return result;
}

}  // namespace sornel_test
