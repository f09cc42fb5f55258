// SPDX-License-Identifier: BSD-2-Clause
// The coder state record: one object holds the whole state of one compression
// or one inflation, and every step is a method working on its members.
//
// Which folder may use which: src/codes/ uses only this record; src/compress/
// and src/inflate/ use the record and src/codes/, never each other; nothing
// of the coder (these folders, data.cpp, library.cpp) includes a header of
// src/program/. The steps that read a file, print or end the program are
// methods of this record too, but defined in src/program/, which libsornel
// does not hold: the coder's own steps work in memory only. Every name of
// the coder is in the namespace sornel, so that a program linking
// libsornel.a may have a Data of its own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "capacities.h"

namespace sornel {

// How an in-memory step ended. Only the program's file-level methods turn a
// refusal into a message and an exit status.
enum class Outcome {
    done,
    notValid,   // the compressed bytes break the file layout
    tooLarge,   // the packed stream would not fit the file layout
    tooSmall,   // the result does not fit the room the caller gave
};

// The work memory of the in-memory passes (compress/compress_work.h,
// inflate/inflate_work.h).
struct CompressWork;
struct InflateWork;

class Data {
public:
    Data();
    // A record for inflateBytes alone: as Data(), but the rows of the
    // symbol table are not cleared, since the table read from the file
    // writes every row that an inflation reads.
    struct ForInflation {};
    explicit Data(ForInflation);

    // --- the console dialogue (src/program/console.cpp) --------------------

    // Asks for the two file names of a mode: 1 compress, anything else
    // inflate. A word longer than kMaxNameLength, or one holding a byte of
    // value 0, ends the program. Nothing behind the blank that ends the
    // second word is read.
    void readFileName(int ch);

    // Reports that the file named `a` cannot be opened and ends the program
    // with exit status 1.
    [[noreturn]] void handleError(char* a);

    // The one way a run fails: a line break, "File ", the name, the reason
    // (which carries its own leading blank), exit status 1.
    [[noreturn]] void refuse(const char* name, const char* reason);

    // --- symbol statistics --------------------------------------------------

    // Counting read of `inputfile` (src/program/passes.cpp), then the symbol
    // table in ascending order of byte value with counts and probabilities.
    // Refuses an input that cannot be read, is longer than kMaxBytes or holds
    // a byte of value 0.
    void getProbs();

    // The counting and the compaction of getProbs on bytes in memory, on a
    // record fresh from construction: `size` is at most kMaxBytes. Bytes of
    // value 0 are counted in `origsize` but never become symbols. Returns how
    // many bytes of value 0 it counted.
    int countSymbols(const unsigned char* in, int size);

    // Probabilities from the counts read from a compressed file; `origsize`
    // becomes their sum, which must be at least 1 when there are symbols.
    void formProbs();

    // Orders the live rows by falling probability; equal probabilities keep
    // their order. The probabilities are the counts over one total, as
    // countSymbols and formProbs leave them: small tables are ordered by
    // their counts.
    void sortProbs();

    // --- code assignment and the decoding tree ------------------------------

    // Gives every row of the sorted table its code in `bits` and `length`,
    // shorter codes to earlier rows; writes every entry of those rows of
    // `bits`, and `codevalue`. A table of one symbol gets the empty code.
    void genCodes();

    // genCodes in two steps: the codes as numbers in `codevalue` and
    // `length`, rows ordered by length; then rows `fromrow` on spelled out
    // into `bits`. The in-memory passes use the numbers, and only the tree
    // of the inflation the bits, of its longest codes alone.
    void assignCodes();
    void spellCodes(int fromrow);

    // Lays the codes of rows `fromrow` on out as the heap-numbered tree with
    // its leaf marks: every slot on a code's path becomes 1, its leaf the
    // symbol, the leaf's two children 0. No other slot is written, so a walk
    // of these codes reads only slots written here, and a table whose long
    // codes stand last (as genCodes orders them) lays out just those.
    void createTree(int fromrow = 0);

    // --- compression ----------------------------------------------------------

    // Encoding read of `inputfile`; writes the compressed file `compfile` and
    // the compression figure (src/program/passes.cpp).
    void storeData();

    // The encoding of storeData in memory. Expects countSymbols, sortProbs and
    // genCodes to have run on the same `size` bytes `in`: every byte of `in`
    // is a symbol, and the counts are its counts. Writes the compressed file
    // into `file`, at most `capacity` bytes, its size into `filesize` and
    // `compsize`. Returns tooLarge when the packed stream would exceed
    // kMaxBytes bytes and tooSmall when the file would exceed `capacity`;
    // then nothing is written to `file`.
    Outcome compressBytes(const unsigned char* in, int size, unsigned char* file, int capacity, int* filesize,
                          CompressWork& work);
    // The same with the work memory on the stack (about 450 KB, for the
    // tests and fuzz targets on a main thread's stack) and room for
    // kMaxCompressedSize bytes in `file`.
    Outcome compressBytes(const unsigned char* in, int size, unsigned char* file, int* filesize);

    // --- inflation ------------------------------------------------------------

    // Reads the compressed file `compfile`, decodes it and writes `inflafile`
    // (src/program/passes.cpp).
    void inflate();

    // The decoding of inflate in memory, on a record fresh from construction.
    // Reads at most `filesize` bytes of `file`; writes at most `capacity`
    // bytes into `out` and their number into `outsize`. Returns notValid, and
    // nothing of use in `out`, for bytes that break the file layout: fields
    // out of range, a stream that is not whole codes, a symbol decoded more
    // often than its count, bytes behind the payload; tooSmall when the
    // decoded bytes exceed `capacity`. A table stored out of order is sorted
    // as usual.
    Outcome inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int capacity, int* outsize,
                         InflateWork& work);
    // The same with the work memory on the stack and room for kMaxBytes
    // bytes in `out`.
    Outcome inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int* outsize);

    // Exchange two table entries.
    void swap(std::int16_t& a, std::int16_t& b);
    void swap(float& a, float& b);
    void swap(unsigned char& a, unsigned char& b);

    // The one file open at the moment.
    std::FILE* ptr;

    char inputfile[kMaxNameLength + 1];
    char compfile[kMaxNameLength + 1];
    char inflafile[kMaxNameLength + 1];

    // The symbol table: rows 0 to noofchars - 1 of chars, number and probs.
    unsigned char chars[kTableRows];

    // Slot 1 is the root; the children of slot n are 2n (bit 0) and 2n + 1
    // (bit 1). A leaf holds its symbol and is known by the 0 in both its
    // children; every other slot on the path of a code holds 1. Slots that
    // no laid-out code uses hold whatever they held.
    unsigned char tree[kTreeSlots];

    std::int16_t number[kTableRows];
    // The code of row r: bits[r][0] to bits[r][length[r] - 1], first bit first;
    // after genCodes, entries at and beyond the length hold 0.
    std::int16_t bits[kTableRows][kMaxCodeBits];
    std::int16_t length[kTableRows];
    // The same codes as numbers, first bit highest: what the packing and the
    // look-up tables use. genCodes writes both forms of the rows it codes.
    std::uint16_t codevalue[kTableRows];
    std::int16_t noofchars;
    std::int16_t origsize;
    // The bytes of the counting read, origsize of them: the encoding read must
    // find the same ones, or the stored counts would not be theirs.
    unsigned char origdata[kMaxBytes + 1];
    // The compressed file can be larger than a 16-bit count: it is wider.
    std::int32_t compsize;
    float probs[kTableRows];
};

}  // namespace sornel
