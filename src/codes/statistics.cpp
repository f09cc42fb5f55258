// SPDX-License-Identifier: BSD-2-Clause
// Symbol statistics: the counting, the probabilities and their order.
#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "../data.h"

namespace sornel {

namespace {

// Inputs from kSomeBytes on are counted in four tables and from kManyBytes on
// in eight: a byte that repeats within a few bytes then increments another
// table's counter instead of waiting for its own previous increment to be
// stored. Below each size, clearing and adding up the further tables costs
// more than the waits. Inputs from kWordBytes up to kManyBytes are read a
// word at a time; larger ones, whose eight tables already keep the counters'
// stores apart, a byte at a time: the shifts that take a word apart cost an
// instruction a byte there for no clear gain in time.
constexpr int kSomeBytes = 256;
constexpr int kWordBytes = 4096;
constexpr int kManyBytes = 8192;

// How often each byte value occurs in the `size` bytes `in`, counted in
// kTables tables used in turn. With kWords, eight bytes a turn, read as two
// 4-byte words taken apart by shifts, a byte of each word at a time: a load
// a byte would add to the load and the store of each byte's counter, which
// together bound the counting of a larger input. (The order of the bytes
// within a word does not matter to the counts.) Else a byte at a time,
// sixteen a turn, as for smaller inputs, where the shifts cost more than
// the loads. Out of line, so that the tables of one size alone take room
// on the stack, not those of every size at once.
template <std::size_t kTables, bool kWords>
[[gnu::noinline]] void countBytes(const unsigned char* in, int size, std::uint32_t* counts) {
    std::uint32_t tables[kTables][kTableRows] = {};
    int at = 0;
    if constexpr (kWords) {
        constexpr int kWord = 4;
        for (; at + 2 * kWord <= size; at += 2 * kWord) {
            std::uint32_t first;
            std::uint32_t second;
            std::memcpy(&first, in + at, kWord);
            std::memcpy(&second, in + at + kWord, kWord);
            for (int k = 0; k < kWord; ++k) {
                ++tables[static_cast<std::size_t>(k) % kTables][(first >> (8 * k)) & 0xFF];
                ++tables[static_cast<std::size_t>(k + kWord) % kTables][(second >> (8 * k)) & 0xFF];
            }
        }
    } else {
        constexpr int kBytesPerTurn = 16;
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
    }
    for (; at < size; ++at) ++tables[0][in[at]];
    for (int v = 0; v < kTableRows; ++v) {
        std::uint32_t sum = 0;
        for (std::size_t t = 0; t < kTables; ++t) sum += tables[t][v];
        counts[v] = sum;
    }
}

// Tables of at most kRankedTables rows are ordered by ranks, larger ones by
// buckets (sortByBuckets): the ranks take steps in proportion to the square
// of the rows, the buckets a fixed number of steps for their prefix sums. Of
// the rows of the largest counts, which the buckets leave in their order,
// at most kRankedRows are ordered by ranks, more of them by a merge.
constexpr int kRankedTables = 24;
constexpr int kRankedRows = 96;

// The rows of the `n` probabilities `probs`, as `order` lists them, by
// falling probability, rows of equal probability in their order.
void orderByMerge(const float* probs, int n, unsigned char* order) {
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
    for (int i = 0; i < n; ++i) order[i] = static_cast<unsigned char>(kTableRows - 1 - (keys[i] & 0xFF));
}

// The same order from the `n` counts `number` of which the probabilities are
// the shares of one total.
void orderByRank(const std::int16_t* number, int n, unsigned char* order) {
    // The probabilities are the counts over one total (countSymbols and
    // formProbs make them so), and the division keeps their order: two
    // counts below 2^15 never round to one probability. So the counts,
    // 16 bits each, order the rows as the probabilities do.
    // Each row's place is the number of rows of larger count, plus the
    // number of earlier rows of its own count: rows of equal probability
    // keep their order. The first number is counted for every row against
    // all rows, eight counts a step; every row takes the same steps, so
    // no loop ends at a place the processor cannot foresee, as the loops
    // of a merge do. Rows of one count have one such number, and a row
    // counts the earlier ones by a tally kept for each number.
    constexpr int kLanes = 8;
    const int steps = (n + kLanes - 1) / kLanes;
    alignas(16) std::int16_t counts[kTableRows + kLanes + 4];
    std::memcpy(counts, number, static_cast<std::size_t>(n) * sizeof counts[0]);
    // Lanes behind the last row hold a count below every row's.
    for (int j = n; j < steps * kLanes + 4; ++j) counts[j] = INT16_MIN;
    // The number of larger counts of each row; behind the last row, of the
    // lanes of the last step of four rows.
    alignas(16) std::int32_t above[kTableRows + 4];
#ifdef __SSE2__
    // Four rows a pass: each step's eight counts are loaded once for the
    // four.
    const __m128i ones = _mm_set1_epi16(1);
    for (int i = 0; i < n; i += 4) {
        const __m128i own0 = _mm_set1_epi16(counts[i]);
        const __m128i own1 = _mm_set1_epi16(counts[i + 1]);
        const __m128i own2 = _mm_set1_epi16(counts[i + 2]);
        const __m128i own3 = _mm_set1_epi16(counts[i + 3]);
        __m128i larger0 = _mm_setzero_si128();
        __m128i larger1 = _mm_setzero_si128();
        __m128i larger2 = _mm_setzero_si128();
        __m128i larger3 = _mm_setzero_si128();
        for (int s = 0; s < steps; ++s) {
            const __m128i lane = _mm_load_si128(reinterpret_cast<const __m128i*>(counts + s * kLanes));
            larger0 = _mm_sub_epi16(larger0, _mm_cmpgt_epi16(lane, own0));
            larger1 = _mm_sub_epi16(larger1, _mm_cmpgt_epi16(lane, own1));
            larger2 = _mm_sub_epi16(larger2, _mm_cmpgt_epi16(lane, own2));
            larger3 = _mm_sub_epi16(larger3, _mm_cmpgt_epi16(lane, own3));
        }
        // Each row's eight lane tallies added up: in pairs into four words,
        // then the four rows' words interleaved and added, twice.
        const __m128i sum0 = _mm_madd_epi16(larger0, ones);
        const __m128i sum1 = _mm_madd_epi16(larger1, ones);
        const __m128i sum2 = _mm_madd_epi16(larger2, ones);
        const __m128i sum3 = _mm_madd_epi16(larger3, ones);
        const __m128i sum01 = _mm_add_epi32(_mm_unpacklo_epi32(sum0, sum1), _mm_unpackhi_epi32(sum0, sum1));
        const __m128i sum23 = _mm_add_epi32(_mm_unpacklo_epi32(sum2, sum3), _mm_unpackhi_epi32(sum2, sum3));
        const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(sum01, sum23), _mm_unpackhi_epi64(sum01, sum23));
        _mm_store_si128(reinterpret_cast<__m128i*>(above + i), sums);
    }
#else
    for (int i = 0; i < n; ++i) {
        int larger = 0;
        for (int j = 0; j < n; ++j) larger += counts[j] > counts[i] ? 1 : 0;
        above[i] = larger;
    }
#endif
    unsigned char earlier[kTableRows] = {};
    for (int i = 0; i < n; ++i) {
        const int larger = above[i];
        order[larger + earlier[larger]] = static_cast<unsigned char>(i);
        ++earlier[larger];
    }
}

// Counts below kBuckets - 1 have a bucket each in sortByBuckets, the largest
// count first; larger ones share the first bucket.
constexpr int kBuckets = 256;

// The `n` rows `chars`, `number` and `probs` put in order by falling count,
// rows of equal count in their order: the order by probability, as
// orderByRank says. A text has a few dozen frequent symbols and a tail of
// rare ones of a few small counts each, where a merge or the ranks spend
// most of their steps on rows that tie or nearly. Here each row goes to the
// bucket of its count, rows of one bucket in their order, and only the rows
// of the first bucket, the largest counts, are ordered after, among
// themselves. Out of line, so that the small tables' ordering keeps its
// own small frame.
[[gnu::noinline]] void sortByBuckets(unsigned char* chars, std::int16_t* number, float* probs, int n) {
    // Each row's bucket, the counts from kBuckets - 1 on in bucket 0.
    alignas(16) std::int16_t counts[kTableRows];
    std::memcpy(counts, number, static_cast<std::size_t>(n) * sizeof counts[0]);
    alignas(16) unsigned char bucket[kTableRows];
#ifdef __SSE2__
    {
        // Sixteen rows a step; the buckets behind the last row are never
        // read.
        constexpr int kStep = 16;
        for (int i = n; i % kStep != 0; ++i) counts[i] = 0;
        const __m128i top = _mm_set1_epi16(kBuckets - 1);
        const auto load = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(counts + i)); };
        for (int i = 0; i < n; i += kStep) {
            const __m128i low = _mm_sub_epi16(top, _mm_min_epi16(load(i), top));
            const __m128i high = _mm_sub_epi16(top, _mm_min_epi16(load(i + 8), top));
            _mm_store_si128(reinterpret_cast<__m128i*>(bucket + i), _mm_packus_epi16(low, high));
        }
    }
#else
    for (int i = 0; i < n; ++i) {
        bucket[i] = static_cast<unsigned char>(kBuckets - 1 - (counts[i] < kBuckets - 1 ? counts[i] : kBuckets - 1));
    }
#endif
    // A bucket holds at most kMaxSymbols rows, so its tally and its end fit
    // a byte.
    static_assert(kMaxSymbols <= UINT8_MAX, "a bucket's end fits a byte");
    alignas(16) unsigned char end[kBuckets] = {};
    for (int i = 0; i < n; ++i) ++end[bucket[i]];
    const int largest = end[0];
    // Each bucket's tally made the end of its rows: the rows of all buckets
    // up to it.
#ifdef __SSE2__
    {
        // Sixteen buckets a step: the sums within the step by shifts, then
        // the rows of the steps before.
        constexpr int kStep = 16;
        __m128i before = _mm_setzero_si128();
        for (int b = 0; b < kBuckets; b += kStep) {
            __m128i sums = _mm_load_si128(reinterpret_cast<const __m128i*>(end + b));
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
            sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
            sums = _mm_add_epi8(sums, before);
            _mm_store_si128(reinterpret_cast<__m128i*>(end + b), sums);
            // The last sum in every byte, for the next step.
            const __m128i last = _mm_unpackhi_epi8(sums, sums);
            before = _mm_shuffle_epi32(_mm_shufflehi_epi16(last, 0xFF), 0xFF);
        }
    }
#else
    for (int b = 1; b < kBuckets; ++b) end[b] = static_cast<unsigned char>(end[b] + end[b - 1]);
#endif
    // From the last row back, each in front of the later rows of its
    // bucket, into a copy: the table's rows are read until the last.
    unsigned char sortedchars[kTableRows];
    std::int16_t sortednumber[kTableRows];
    float sortedprobs[kTableRows];
    for (int i = n - 1; i >= 0; --i) {
        const int to = --end[bucket[i]];
        sortedchars[to] = chars[i];
        sortednumber[to] = counts[i];
        sortedprobs[to] = probs[i];
    }
    std::memcpy(chars, sortedchars, static_cast<std::size_t>(n) * sizeof chars[0]);
    std::memcpy(number, sortednumber, static_cast<std::size_t>(n) * sizeof number[0]);
    std::memcpy(probs, sortedprobs, static_cast<std::size_t>(n) * sizeof probs[0]);

    if (largest > 1) {
        // The rows of the largest counts, at the front in their order, put
        // in the order of their counts.
        unsigned char among[kTableRows];
        if (largest <= kRankedRows) {
            orderByRank(sortednumber, largest, among);
        } else {
            orderByMerge(sortedprobs, largest, among);
        }
        for (int j = 0; j < largest; ++j) {
            chars[j] = sortedchars[among[j]];
            number[j] = sortednumber[among[j]];
            probs[j] = sortedprobs[among[j]];
        }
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
        countBytes<8, false>(in, size, counts);
    } else if (size >= kWordBytes) {
        countBytes<4, true>(in, size, counts);
    } else if (size >= kSomeBytes) {
        countBytes<4, false>(in, size, counts);
    } else {
        countBytes<1, false>(in, size, counts);
    }

    // The table in ascending order of byte value: the values that occur
    // (0 never does) as the bits of four words, then a row for each bit, in
    // ascending order. A text has a few dozen of the 256 values, and the
    // loops end by the words' bits, with no test of the values that do not
    // occur. The rows behind the table keep the 0 of construction.
    constexpr int kWordBits = 64;
    std::uint64_t present[kTableRows / kWordBits] = {};
    if (size < kTableRows) {
        // Fewer bytes than values: the bits are set from the bytes
        // themselves, one step a byte rather than one for each value.
        for (int i = 0; i < size; ++i) present[in[i] / kWordBits] |= std::uint64_t{1} << (in[i] % kWordBits);
    } else {
#ifdef __SSE2__
        // Sixteen counts a step, narrowed to bytes: a count is at most
        // kMaxBytes, so it narrows to 16 bits exactly, and then to 8 bits, by
        // saturation, without turning 0 or from 0.
        constexpr int kCountsPerStep = 16;
        const __m128i zero = _mm_setzero_si128();
        const auto load = [&](int v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + v)); };
        for (int v = 0; v < kTableRows; v += kCountsPerStep) {
            const __m128i low = _mm_packs_epi32(load(v), load(v + 4));
            const __m128i high = _mm_packs_epi32(load(v + 8), load(v + 12));
            const auto zeros =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(low, high), zero)));
            present[v / kWordBits] |= static_cast<std::uint64_t>(~zeros & 0xFFFF) << (v % kWordBits);
        }
#else
        for (int v = 1; v < kTableRows; ++v) {
            present[v / kWordBits] |= static_cast<std::uint64_t>(counts[v] != 0 ? 1 : 0) << (v % kWordBits);
        }
#endif
    }
    present[0] &= ~std::uint64_t{1};  // a byte of value 0 is no symbol
    // The row count is kept in a local: the stores to chars may alias the
    // member, which would be stored and loaded again for every row.
    int rows = 0;
    for (int w = 0; w < kTableRows / kWordBits; ++w) {
        for (std::uint64_t left = present[w]; left != 0; left &= left - 1) {
            const int v = w * kWordBits + __builtin_ctzll(left);
            chars[rows] = static_cast<unsigned char>(v);
            number[rows] = static_cast<std::int16_t>(counts[v]);
            ++rows;
        }
    }
    // Every byte but those of value 0 is a symbol's.
    const int total = size - static_cast<int>(counts[0]);
    origsize = static_cast<std::int16_t>(size);
    noofchars = static_cast<std::int16_t>(rows);
    for (int r = 0; r < rows; ++r) probs[r] = static_cast<float>(number[r]) / static_cast<float>(total);
    return static_cast<int>(counts[0]);
}

void Data::formProbs() {
    for (int i = 0; i < noofchars; ++i) origsize = static_cast<std::int16_t>(origsize + number[i]);
    for (int i = 0; i < noofchars; ++i) probs[i] = static_cast<float>(number[i]) / static_cast<float>(origsize);
}

void Data::sortProbs() {
    const int n = noofchars;
    // A table already in order (the inflating side's) stays as it is.
    int p = 1;
    while (p < n && !(probs[p - 1] < probs[p])) ++p;
    if (p >= n) return;

    if (n > kRankedTables) {
        sortByBuckets(chars, number, probs, n);
    } else {
        unsigned char order[kTableRows];
        orderByRank(number, n, order);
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
#ifndef NDEBUG
    for (int i = 1; i < n; ++i) assert(!(probs[i - 1] < probs[i]));
#endif
}

}  // namespace sornel
