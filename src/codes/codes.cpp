// SPDX-License-Identifier: BSD-2-Clause
// Code assignment: threshold-halving splits of the sorted table, then the
// shorter codes dealt to the more probable rows.
#include <cassert>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "../data.h"

namespace sornel {

namespace {

// The 16 bits of a code, first bit highest, spelled out as one table entry
// per bit, eight at a time: the entries of byte value v are its bits from
// the highest.
struct SpelledBytes {
    std::int16_t entries[256][8];
    constexpr SpelledBytes() : entries() {
        for (int v = 0; v < 256; ++v) {
            for (int j = 0; j < 8; ++j) entries[v][j] = static_cast<std::int16_t>((v >> (7 - j)) & 1);
        }
    }
};
constexpr SpelledBytes kSpelled;

// Writes the `len` bits of `value` (lowest bits) into `row`, first bit first,
// and 0 into the entries behind them up to kMaxCodeBits.
void spellCode(std::int16_t* row, unsigned value, int len) {
    static_assert(kMaxCodeBits == 15, "a row is one spelled byte and seven entries of another");
    const unsigned aligned = value << (16 - len);
    std::memcpy(row, kSpelled.entries[(aligned >> 8) & 0xFF], 8 * sizeof row[0]);
    std::memcpy(row + 8, kSpelled.entries[aligned & 0xFF], 7 * sizeof row[0]);
}

// Tables of at most this many rows are put in order by moving rows.
constexpr int kFewRows = 40;

// The stable order by length of `n` rows of `length` and `value` by moving
// each row that is out of order up past the longer codes before it, a row a
// step, while that takes at most two steps a row in all: a small table is
// nearly in order already, the more probable rows having got the shorter
// codes.
// Returns n when the rows are in order, else the row it stopped at: the
// moves pass strictly longer codes only, so rows of equal length are still
// in their first order, for the counting to finish. Out of line, so that
// the counting of larger tables keeps its registers.
[[gnu::noinline]] int moveShorterUp(std::int16_t* length, std::uint16_t* value, int n) {
    int moves = 2 * n;
    int p = 1;
    for (; p < n && moves >= 0; ++p) {
        const std::int16_t len = length[p];
        if (!(length[p - 1] > len)) continue;
        const std::uint16_t code = value[p];
        int q = p;
        while (q > 0 && length[q - 1] > len) {
            length[q] = length[q - 1];
            value[q] = value[q - 1];
            --q;
        }
        length[q] = len;
        value[q] = code;
        moves -= p - q;
    }
    return p;
}

// Where the scan of the group of rows a to b - 1 stops in a pass of
// threshold `temp`: the row behind the first whose running sum reaches it,
// or b when only the last row's does or none. The sum is rounded to single
// precision after every addition, exactly as the other side of the file
// rounds it: exact sums would cut some tables elsewhere and give other
// codes.
int cutBySums(float* probs, int a, int b, float temp) {
    // The row behind the group holds a stop for the scan while it runs, a
    // value that takes any sum past the threshold: the scan then tests the
    // sum alone, not also the group's end (a pass's groups do not overlap,
    // and row n is no row of the table).
    constexpr float kStop = 1.0f;  // above every threshold
    const float behind = probs[b];
    probs[b] = kStop;
    float sum = 0.0f;
    int j = a;
    do {
        sum = probs[j] + sum;
        ++j;
    } while (sum < temp);
    probs[b] = behind;
    return j < b ? j : b;
}

// The rows of the counts before each row that one step of the search reads.
constexpr int kScanLanes = 8;

// The counts of the rows before each row into before[0] to before[n], and
// the same beyond up to kScanLanes rows on; true when every count is at
// least 1 and they add up to at most kMaxBytes. Otherwise (a table that no
// sound file nor input gives) false, with `before` left unwritten.
bool countsBefore(const std::int16_t* number, int n, std::int16_t* before) {
    int total = 0;
    int lowest = 1;
    for (int r = 0; r < n; ++r) {
        total += number[r];
        lowest = number[r] < lowest ? number[r] : lowest;
    }
    const bool sound = lowest >= 1 && total <= kMaxBytes;
    if (!sound) return false;
    before[0] = 0;
#ifdef __SSE2__
    // Eight rows a step: their sums within the step in three shifted
    // additions, plus the sum of the steps before.
    static_assert(kTableRows % kScanLanes == 0, "the last step reads rows of the table");
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i carry = _mm_setzero_si128();
    for (int i = 0; i < n; i += kScanLanes) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(number + i));
        // Rows behind the table count 0.
        x = _mm_and_si128(x, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<std::int16_t>(n - i)), lane));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi16(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(before + i + 1), x);
        carry = _mm_shufflehi_epi16(x, 0xFF);
        carry = _mm_unpackhi_epi64(carry, carry);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(before + n + 1), _mm_set1_epi16(static_cast<std::int16_t>(total)));
#else
    for (int r = 0; r < n; ++r) before[r + 1] = static_cast<std::int16_t>(before[r] + number[r]);
    for (int r = n + 1; r <= n + kScanLanes; ++r) before[r] = static_cast<std::int16_t>(total);
#endif
    return true;
}

// The stop of cutBySums found from `before`, the counts of the rows before
// each row (`total` behind the last, up to kScanLanes rows on), of a pass of
// threshold temp = 2^-k. Every probability is its count over `total`,
// rounded once, and the running sum of at most 255 of them differs from
// the exact sum of those counts over `total` by less than 2^-16 of it. With
// a total of at most kMaxBytes, that is less than half of 1 / total where
// the sum is near the threshold: the sum reaches the threshold exactly
// where its counts, doubled k times, reach the total, except where they
// equal it. Only then is the rounded sum added up, and only when the total
// is no power of two: otherwise every probability and sum is exact. The
// counts rise from row to row, so the search compares eight at a time.
int cutByCounts(const std::int16_t* before, int a, int b, int k, float temp, int total, bool powerof2,
                float* probs) {
    // The counts a scan from row a must reach: those of rows 0 to a - 1 and
    // total / 2^k, rounded up.
    const int reach = before[a] + ((total + (1 << k) - 1) >> k);
    if (reach > total) return b;
    int j = a + 1;
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi16(static_cast<std::int16_t>(reach - 1));
    for (;;) {
        const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + j));
        const int reached = _mm_movemask_epi8(_mm_cmpgt_epi16(counts, below));
        if (reached != 0) {
            j += __builtin_ctz(static_cast<unsigned>(reached)) >> 1;
            break;
        }
        j += kScanLanes;
        if (j >= b) return b;
    }
#else
    while (j < b && before[j] < reach) ++j;
#endif
    if (j >= b) return b;
    if (!powerof2 && (before[j] - before[a]) << k == total) {
        float sum = 0.0f;
        for (int r = a; r < j; ++r) sum = probs[r] + sum;
        // Short of the threshold, the next row takes the counts past it.
        if (sum < temp) ++j;
    }
    return j < b ? j : b;
}

// The rows of other lengths than the most common that orderAroundOneLength
// takes at most.
constexpr int kFewOthers = 64;

// The rows a run between them is copied in at a time.
constexpr int kRunPiece = 8;

// The stable order by length of `n` rows of `length` and `value`, of the
// codes of `lengths[len]` rows of each length, all but at most kFewOthers
// of them of length `most`: as in a table of many symbols and few bytes,
// whose many rare symbols share the longest codes. Those rows keep their
// order, so they are copied in runs between the others, which are put in
// order apart, the shorter before the runs and the longer behind them. The
// lengths are written by their counts alone.
[[gnu::noinline]] void orderAroundOneLength(std::int16_t* length, std::uint16_t* value, int n, const int* lengths,
                                            int most) {
    const int others = n - lengths[most];
    // The other rows in row order, then in the order of their lengths.
    int across[kFewOthers + 1];
    int k = 0;
#ifdef __SSE2__
    // Eight rows a step, a bit each; the lanes behind the last row are
    // left out.
    const __m128i common = _mm_set1_epi16(static_cast<std::int16_t>(most));
    for (int i = 0; i < n; i += 8) {
        const __m128i lens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(length + i));
        const __m128i same = _mm_packs_epi16(_mm_cmpeq_epi16(lens, common), _mm_setzero_si128());
        const int rows = n - i < 8 ? n - i : 8;
        for (auto other = ~static_cast<unsigned>(_mm_movemask_epi8(same)) & ((1u << rows) - 1); other != 0;
             other &= other - 1) {
            across[k++] = i + __builtin_ctz(other);
        }
    }
#else
    for (int r = 0; r < n; ++r) {
        across[k] = r;
        k += length[r] != most ? 1 : 0;
    }
#endif
    assert(k == others);
    across[others] = n;
    int ordered[kFewOthers];
    for (int j = 0; j < others; ++j) {
        const int row = across[j];
        int q = j;
        for (; q > 0 && length[ordered[q - 1]] > length[row]; --q) ordered[q] = ordered[q - 1];
        ordered[q] = row;
    }
    // Room for the last piece of a run.
    std::uint16_t sorted[kTableRows + kRunPiece];
    int to = 0;
    int j = 0;
    for (; j < others && length[ordered[j]] < most; ++j) sorted[to++] = value[ordered[j]];
    for (int from = 0, o = 0; o <= others; from = across[o++] + 1) {
        const int run = across[o] - from;
        if (from + run + kRunPiece <= kTableRows) {
            // In pieces of kRunPiece rows, which read no further than the
            // table's rows; the rows written past the run are written
            // again by what follows it.
            for (int i = 0; i < run; i += kRunPiece) {
                std::memcpy(sorted + to + i, value + from + i, kRunPiece * sizeof value[0]);
            }
        } else {
            std::memcpy(sorted + to, value + from, static_cast<std::size_t>(run) * sizeof value[0]);
        }
        to += run;
    }
    for (; j < others; ++j) sorted[to++] = value[ordered[j]];
    assert(to == n);
    std::memcpy(value, sorted, static_cast<std::size_t>(to) * sizeof value[0]);
    int row = 0;
    for (int len = 0; len <= kMaxCodeBits; ++len) {
        for (const int end = row + lengths[len]; row < end; ++row) length[row] = static_cast<std::int16_t>(len);
    }
}

}  // namespace

void Data::genCodes() {
    assignCodes();
    spellCodes(0);
}

void Data::spellCodes(int fromrow) {
    for (int r = fromrow; r < noofchars; ++r) spellCode(bits[r], codevalue[r], length[r]);
}

// Kept in one piece: the splitting passes and the ordering by length work
// one after the other on the rows' code values and lengths.
void Data::assignCodes() {
    if (noofchars == 0) return;
    const int n = noofchars;

    // The groups that a pass still has to cut, three rows or more each (or
    // the whole table of two): rows first to end - 1, with the bits their
    // rows share so far. A group of one row has its whole code, and so have
    // the two rows of a pair; a group that a pass does not cut gets no
    // bit. A pass thus looks at the groups still open, not at every row, and
    // the order of the groups within a pass does not matter: every group of
    // a pass is cut at the same threshold, each on its own rows.
    struct Group {
        std::int16_t first;
        std::int16_t end;
        std::uint16_t value;  // the shared bits, the latest lowest
        std::int16_t length;
    };
    // The code of each row as a number (codevalue), the latest bit lowest;
    // spelled out into `bits` by spellCodes once every code is whole and in
    // its final row, so that ordering by length moves two bytes a row, not a
    // row of bits.
    std::uint16_t* const value = codevalue;
    // Two lists that change places after every pass.
    Group lists[2][kTableRows / 2];
    Group* open = lists[0];
    Group* next = lists[1];
    int opened = 0;
    if (n > 1) open[opened++] = {0, static_cast<std::int16_t>(n), 0, 0};
    // A table of one symbol gets the empty code.
    value[0] = 0;
    length[0] = 0;
    float temp = 0.5f;  // one threshold for every group of a pass
    // How many codes of each length the passes make, for the ordering by
    // length below: counted as each code is made, which is cheaper than a
    // loop over the rows afterwards. A small table seldom
    // needs them (see below): its lengths are counted only if it does.
    int lengths[kMaxCodeBits + 1] = {};
    const bool counting = n > kFewRows;
    static_assert(kMaxSymbols < kTableRows, "the row behind the last is there for the scans' stop");

    // The rows before each row added up as counts: where the running sum
    // of a group reaches a threshold follows from them (cutByCounts), for
    // every table of positive counts that the format allows.
    alignas(16) std::int16_t before[kTableRows + kScanLanes + 1];
    const bool exact = countsBefore(number, n, before);
    const int total = exact ? before[n] : 0;
    const bool powerof2 = (total & (total - 1)) == 0;
#ifndef NDEBUG
    for (int r = 0; exact && r < n; ++r) assert(probs[r] == static_cast<float>(number[r]) / static_cast<float>(total));
#endif

    // With counts adding up to at most kMaxBytes, every probability is above
    // 2^-15, so the fifteenth pass cuts every group left: no code is longer
    // than kMaxCodeBits and the pass limit never stops a sound table.
    for (int pass = 0; opened != 0 && pass < kMaxCodeBits; ++pass) {
        int kept = 0;
        for (int g = 0; g < opened; ++g) {
            const Group group = open[g];
            const int a = group.first;
            const int b = group.end;
            const int x = exact ? cutByCounts(before, a, b, pass + 1, temp, total, powerof2, probs)
                                : cutBySums(probs, a, b, temp);
            assert(x == cutBySums(probs, a, b, temp));
            if (x == b) {
                next[kept++] = group;
                continue;
            }
            assert(group.length < kMaxCodeBits);
            const auto len = static_cast<std::int16_t>(group.length + 1);
            const Group halves[2] = {
                {group.first, static_cast<std::int16_t>(x), static_cast<std::uint16_t>(group.value << 1), len},
                {static_cast<std::int16_t>(x), group.end, static_cast<std::uint16_t>(group.value << 1 | 1), len},
            };
            for (const Group& half : halves) {
                const int rows = half.end - half.first;
                if (rows > 2) {
                    next[kept++] = half;
                } else if (rows == 2) {
                    // A pair is cut between its rows by whichever pass
                    // first finds its first row's probability up to the
                    // threshold, and the passes before that add no bit: its
                    // codes are whole now, with no scan in those passes.
                    const auto pairlength = static_cast<std::int16_t>(half.length + 1);
                    assert(pairlength <= kMaxCodeBits);
                    value[half.first] = static_cast<std::uint16_t>(half.value << 1);
                    value[half.first + 1] = static_cast<std::uint16_t>(half.value << 1 | 1);
                    length[half.first] = pairlength;
                    length[half.first + 1] = pairlength;
                    if (counting) lengths[pairlength] += 2;
                } else {
                    value[half.first] = half.value;
                    length[half.first] = half.length;
                    if (counting) ++lengths[half.length];
                }
            }
        }
        temp = temp / 2.0f;
        Group* const cut = open;
        open = next;
        next = cut;
        opened = kept;
    }
    assert(opened == 0);

    // Length ordering: a code moves up past every code strictly longer, so
    // equal lengths keep their order; the outcome of exchanging neighbours.
    // That is the stable order by length, found by counting the lengths.
    // A small table is nearly in order already: moveShorterUp. Larger
    // tables, whose rows move further, and a small one further out of order
    // (a short text ruled by a few symbols), are put in order by counting
    // the lengths.
    int p = 1;
    if (n <= kFewRows) {
        p = moveShorterUp(length, value, n);
    } else {
        while (p < n && !(length[p - 1] > length[p])) ++p;
    }
    if (p < n) {
        // The counts of the lengths 0 to 15 as sixteen byte counters in two
        // words, and from them where each length's rows start: no counter
        // waits for its own last store, as one in memory does when rows of
        // one length follow each other. No count or start exceeds the 255
        // rows, so no byte carries into the next.
        static_assert(kMaxCodeBits < 16 && kTableRows - 1 <= 0xFF, "a length's count and start fit a byte");
        constexpr std::uint64_t kBytes = 0x0101010101010101u;
        if (!counting) {
            for (int r = 0; r < n; ++r) ++lengths[length[r]];
        }
        // Where all but a few rows share one length, those are moved in
        // runs: each of the others costs as much as a few rows of the
        // counting. That length is the last row's, the least probable, or
        // one bit longer or shorter.
        const int last = length[n - 1];
        for (int most = last - 1; most <= last + 1 && most <= kMaxCodeBits; ++most) {
            const int others = n - lengths[most];
            if (others <= kFewOthers && 4 * others <= n) {
                orderAroundOneLength(length, value, n, lengths, most);
                return;
            }
        }
        std::uint64_t low = 0;   // lengths 0 to 7
        std::uint64_t high = 0;  // lengths 8 to 15
        for (int len = 0; len < 8; ++len) {
            low |= static_cast<std::uint64_t>(lengths[len]) << (8 * len);
            high |= static_cast<std::uint64_t>(len + 8 <= kMaxCodeBits ? lengths[len + 8] : 0) << (8 * len);
        }
        // Starts: the rows of every shorter length, the bytes summed below
        // each by one multiplication.
        const std::uint64_t lowsums = low * kBytes;
        const std::uint64_t lowtotal = lowsums >> 56;
        low = lowsums << 8;
        high = (high * kBytes << 8) + lowtotal * kBytes;
        std::uint16_t sortedvalue[kTableRows];
        std::int16_t sortedlength[kTableRows];
        for (int r = 0; r < n; ++r) {
            const int len = length[r];
            const unsigned shift = 8 * static_cast<unsigned>(len & 7);
            const std::uint64_t one = std::uint64_t{1} << shift;
            const int to = static_cast<int>(((len < 8 ? low : high) >> shift) & 0xFF);
            low += len < 8 ? one : 0;
            high += len < 8 ? 0 : one;
            sortedvalue[to] = value[r];
            sortedlength[to] = length[r];
        }
        std::memcpy(value, sortedvalue, static_cast<std::size_t>(n) * sizeof value[0]);
        std::memcpy(length, sortedlength, static_cast<std::size_t>(n) * sizeof length[0]);
    }
}

}  // namespace sornel
