// SPDX-License-Identifier: BSD-2-Clause
// Symbol statistics: the counting, the probabilities and their order.
#include <cassert>
#include <cstring>

#include "../data.h"

namespace sornel {

namespace {

// Inputs from kSomeBytes on are counted in four tables and from kManyBytes on
// in eight: a byte that repeats within a few bytes then increments another
// table's counter instead of waiting for its own previous increment to be
// stored. Below each size, clearing and adding up the further tables costs
// more than the waits.
constexpr int kSomeBytes = 256;
constexpr int kManyBytes = 4096;

// How often each byte value occurs in the `size` bytes `in`, counted in
// kTables tables used in turn, sixteen bytes a turn.
template <std::size_t kTables>
void countBytes(const unsigned char* in, int size, std::uint32_t* counts) {
    constexpr int kBytesPerTurn = 16;
    std::uint32_t tables[kTables][kTableRows] = {};
    int at = 0;
    // Two turns a pass of the loop, written out: the compiler unrolls a
    // turn, not a longer one.
    const auto turn = [&](const unsigned char* from) {
        for (int k = 0; k < kBytesPerTurn; ++k) ++tables[static_cast<std::size_t>(k) % kTables][from[k]];
    };
    for (; at + 2 * kBytesPerTurn <= size; at += 2 * kBytesPerTurn) {
        turn(in + at);
        turn(in + at + kBytesPerTurn);
    }
    for (; at + kBytesPerTurn <= size; at += kBytesPerTurn) turn(in + at);
    for (; at < size; ++at) ++tables[0][in[at]];
    for (int v = 0; v < kTableRows; ++v) {
        std::uint32_t sum = 0;
        for (std::size_t t = 0; t < kTables; ++t) sum += tables[t][v];
        counts[v] = sum;
    }
}

}  // namespace

int Data::countSymbols(const unsigned char* in, int size) {
    assert(size >= 0 && size <= kMaxBytes);
    // A record fresh from construction, as every call of the library and
    // every run of the program starts with: an empty table, nothing read.
    assert(noofchars == 0 && origsize == 0);
    std::uint32_t counts[kTableRows];
    if (size >= kManyBytes) {
        countBytes<8>(in, size, counts);
    } else if (size >= kSomeBytes) {
        countBytes<4>(in, size, counts);
    } else {
        countBytes<1>(in, size, counts);
    }

    // The row count is kept in a local: the stores to chars may alias the
    // member, which would be stored and loaded again for every value.
    int rows = 0;
    int total = 0;
    if (size < kTableRows) {
        // Fewer bytes than values: the values that occur, as the bits of four
        // words set from the bytes themselves, give the rows in ascending
        // order of byte value, one step a symbol rather than one for each of
        // the 256 values. Byte value 0 is never a symbol.
        std::uint64_t present[kTableRows / 64] = {};
        for (int i = 0; i < size; ++i) present[in[i] >> 6] |= std::uint64_t{1} << (in[i] & 63);
        present[0] &= ~std::uint64_t{1};
        for (int word = 0; word < kTableRows / 64; ++word) {
            for (std::uint64_t left = present[word]; left != 0; left &= left - 1) {
                const int v = 64 * word + __builtin_ctzll(left);
                const auto count = static_cast<std::int16_t>(counts[v]);
                chars[rows] = static_cast<unsigned char>(v);
                number[rows] = count;
                total += count;
                ++rows;
            }
        }
    } else {
        // The table in ascending order of byte value, compacted as it is
        // written: every value's row goes to row noofchars, which moves on
        // only past a value that occurs, so the next value writes again over
        // a row that holds none. Which values occur is the data's whim: this
        // loop takes no branch on it, as a mispredicted branch costs more
        // than the stores it would skip.
        for (int v = 0; v < kTableRows; ++v) {
            const unsigned char symbol = counts[v] != 0 ? static_cast<unsigned char>(v) : 0;
            const auto count = static_cast<std::int16_t>(counts[v]);
            total += v != 0 ? count : 0;
            chars[rows] = symbol;
            number[rows] = count;
            rows += symbol != 0 ? 1 : 0;
        }
    }
    // The rows behind the table keep the 0 of construction, or of the
    // values that do not occur.
    origsize = static_cast<std::int16_t>(size);
    noofchars = static_cast<std::int16_t>(rows);
    for (int r = 0; r < rows; ++r) probs[r] = static_cast<float>(number[r]) / static_cast<float>(total);
    return static_cast<int>(counts[0]);
}

void Data::formProbs() {
    for (int i = 0; i < noofchars; ++i) origsize = static_cast<std::int16_t>(origsize + number[i]);
    for (int i = 0; i < noofchars; ++i) probs[i] = static_cast<float>(number[i]) / static_cast<float>(origsize);
}

// Kept in one piece: the keys, the short runs and the merges share two
// arrays on the stack that change places after every pass.
void Data::sortProbs() {
    const int n = noofchars;
    // A table already in order (the inflating side's) stays as it is.
    int p = 1;
    while (p < n && !(probs[p - 1] < probs[p])) ++p;
    if (p >= n) return;

    // A merge sort by falling probability in which rows of equal
    // probability keep their order: the order that exchanging neighbours of
    // strictly smaller probability leads to, in n log n comparisons instead
    // of n^2. Each row is sorted as one key: its probability's bits (a
    // positive float orders as its bit pattern does) above the complement of
    // its row number, so that no two keys are equal and among equal
    // probabilities the earlier row is the larger key. Merging then takes
    // the larger key without a branch: which side wins is the data's
    // whim, and a mispredicted branch costs more than the comparison.
    // Two arrays that change places after every pass.
    std::uint64_t sorted[2][kTableRows];
    std::uint64_t* keys = sorted[0];
    std::uint64_t* merged = sorted[1];
    constexpr int kRowBits = 8;
    for (int i = 0; i < n; ++i) {
        std::uint32_t probbits;
        std::memcpy(&probbits, &probs[i], sizeof probbits);
        keys[i] = static_cast<std::uint64_t>(probbits) << kRowBits | static_cast<unsigned>(kTableRows - 1 - i);
    }
    // Runs of two and four first, by exchanges that take no branch: a merge
    // of short runs mispredicts where each of its loops ends, three times
    // for a few keys.
    const auto exchange = [&](int i, int j) {
        const std::uint64_t x = keys[i];
        const std::uint64_t y = keys[j];
        keys[i] = x > y ? x : y;
        keys[j] = x > y ? y : x;
    };
    for (int pair = 0; pair + 1 < n; pair += 2) exchange(pair, pair + 1);
    int block = 0;
    for (; block + 3 < n; block += 4) {
        // Two ordered pairs merged: the first of each, the last of each,
        // then the middle two.
        exchange(block, block + 2);
        exchange(block + 1, block + 3);
        exchange(block + 1, block + 2);
    }
    if (n - block == 3) {
        // An ordered pair and one key.
        exchange(block + 1, block + 2);
        exchange(block, block + 1);
    }
    for (int width = 4; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            const int mid = lo + width < n ? lo + width : n;
            const int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int a = lo;
            int b = mid;
            int to = lo;
            while (a < mid && b < hi) {
                const std::uint64_t left = keys[a];
                const std::uint64_t right = keys[b];
                const bool takeleft = left > right;
                merged[to++] = takeleft ? left : right;
                a += takeleft ? 1 : 0;
                b += takeleft ? 0 : 1;
            }
            while (a < mid) merged[to++] = keys[a++];
            while (b < hi) merged[to++] = keys[b++];
        }
        std::uint64_t* const done = keys;
        keys = merged;
        merged = done;
    }
    unsigned char order[kTableRows];
    for (int i = 0; i < n; ++i) order[i] = static_cast<unsigned char>(kTableRows - 1 - (keys[i] & 0xFF));

    unsigned char oldchars[kTableRows];
    std::int16_t oldnumber[kTableRows];
    float oldprobs[kTableRows];
    std::memcpy(oldchars, chars, static_cast<std::size_t>(n) * sizeof chars[0]);
    std::memcpy(oldnumber, number, static_cast<std::size_t>(n) * sizeof number[0]);
    std::memcpy(oldprobs, probs, static_cast<std::size_t>(n) * sizeof probs[0]);
    for (int i = 0; i < n; ++i) {
        chars[i] = oldchars[order[i]];
        number[i] = oldnumber[order[i]];
        probs[i] = oldprobs[order[i]];
    }
}

}  // namespace sornel
