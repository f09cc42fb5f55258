// SPDX-License-Identifier: BSD-2-Clause
// The look-up tables: the single codes, the tails of the bits behind a first
// code, and the entries made of a first code and its tail; the symbols of
// counted look-ups.
#include "decode_tables.h"

#include <cassert>
#include <cstring>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sornel {

namespace {

// The most codes a tail of each width r from 1 to `widest` holds, of at most
// `codes`, into most[r]: a tail is its first code and the tail of the bits
// behind it, which holds one code fewer, or the bits but the last where that
// one is full (see writeTails). Which widths hold full tails follows from
// the widths alone: `lengths` are the `count` lengths of the codes up to
// `widest` bits, rising.
void mostTailCodes(const int* lengths, int count, int widest, int codes, int* most) {
    most[0] = 0;
    for (int r = 1; r <= widest; ++r) {
        most[r] = 0;
        for (int g = 0; g < count && lengths[g] <= r; ++g) {
            const int rest = r - lengths[g];
            const int held = most[rest] < codes ? most[rest] + 1 : codes;
            if (held > most[r]) most[r] = held;
        }
    }
}

// Calls `apply` with the span 2^rest of a run: as a constant that the
// compiler knows for the short spans most codes have (rest 0, 1 or 2), else
// as a plain number.
template <typename Apply>
[[gnu::always_inline]] inline void withSpan(int rest, Apply apply) {
    switch (rest) {
        case 0: apply(std::integral_constant<int, 1>()); break;
        case 1: apply(std::integral_constant<int, 2>()); break;
        case 2: apply(std::integral_constant<int, 4>()); break;
        default: apply(1 << rest); break;
    }
}

// Writes the tails of every width up to `widest` bits, up to `codes` codes
// each, the narrower first, a run of entries for each code as wide as the
// width or narrower: behind the code, the tails of the bits left, one read
// each where walking every entry code by code takes one look-up a code.
// `ends` holds where the rows of each length end (0: none of that length).
//
// Where the tail behind the code is full already, the code and that tail
// are one code too many: the tail of these bits is then the first code and
// all but the last code behind it. Those take at most one bit fewer than
// the width (the last code takes one at least), so they are also the whole
// tail of the same bits without their last one, of the width one narrower,
// which is written already: one read again, not a walk. Which widths hold
// full tails follows from the widths alone.
void writeTails(const Data& d, const std::int16_t* ends, int widest, int codes, std::uint64_t* tails) {
    tails[1] = 0;
    // The most codes a tail of each width holds.
    int lengths[kFastBits + 1];
    int present = 0;
    for (int len = 1; len <= widest; ++len) {
        if (ends[len] != 0) lengths[present++] = len;
    }
    int most[kFastBits + 1];
    mostTailCodes(lengths, present, widest, codes, most);
    // Every r bits begin a code or are the first bits of a longer one, which
    // hold no code whole: the inner nodes of the code tree at depth r, the
    // children of those one level up that are no codes of length r. There
    // are fewer of them at all depths than symbols, where finding them from
    // the longer codes would take a step for every longer code at every
    // depth. The rows of one length have rising codes, and so have the
    // nodes of one depth: the two are merged.
    std::uint16_t inner[2][kTableRows];
    int inners = 1;
    inner[0][0] = 0;
    int rows = 0;
    for (int r = 1; r <= widest; ++r) {
        std::uint64_t* const to = tails + (1 << r);
        const int from = rows;
        if (ends[r] != 0) rows = ends[r];
        const std::uint16_t* const above = inner[(r - 1) & 1];
        std::uint16_t* const here = inner[r & 1];
        int count = 0;
        int leaf = from;
        for (int k = 0; k < inners; ++k) {
            for (unsigned node = 2u * above[k]; node <= 2u * above[k] + 1; ++node) {
                if (leaf < rows && d.codevalue[leaf] == node) {
                    ++leaf;
                    continue;
                }
                to[node] = 0;
                here[count++] = static_cast<std::uint16_t>(node);
            }
        }
        inners = count;
        // The codes of each length up to r in turn: their runs share the
        // tails behind them.
        for (int i = 0; i < rows;) {
            const int rest = r - d.length[i];
            const int span = 1 << rest;
            const int end = ends[d.length[i]];
            const std::uint64_t* const behind = tails + span;
            const bool roomy = most[rest] < codes;
            // The row's code and symbol joined with the tails behind, over
            // `slots` slots; the short spans, which most codes have, are
            // written with a span known to the compiler, as in writeRuns.
            const auto runs = [&](auto slots) {
                for (; i < end; ++i) {
                    const unsigned first = static_cast<unsigned>(d.codevalue[i]) << rest;
                    std::uint64_t* const run = to + first;
                    const std::uint64_t head = static_cast<std::uint64_t>(d.length[i]) + (1u << kCodesShift) +
                                               (static_cast<std::uint64_t>(d.chars[i]) << kTailSymbolsShift);
                    const auto join = [head](std::uint64_t tail) {
                        return head + (tail & 0xFFFF) + (tail >> kTailSymbolsShift << (kTailSymbolsShift + 8));
                    };
                    if (roomy) {
                        for (int z = 0; z < static_cast<int>(slots); ++z) run[z] = join(behind[z]);
                    } else {
                        const std::uint64_t* const narrower = tails + (1 << (r - 1));
                        for (int z = 0; z < static_cast<int>(slots); ++z) {
                            const bool full = static_cast<int>((behind[z] >> kCodesShift) & 0xFF) == codes;
                            run[z] = full ? narrower[(first + static_cast<unsigned>(z)) >> 1] : join(behind[z]);
                        }
                    }
                }
            };
            withSpan(rest, runs);
        }
    }
}

// Writes the tails of one code at most, of the widths that the first codes
// of the rows up to `reached` leave: the code those bits begin with where
// they hold it whole, over the run of entries that share it (the tails of
// two codes and more are built from the narrower ones). The tails of a width
// are cleared, then each code as short as the width or shorter writes its
// run: a test of each entry for a code, whose outcome is the data's whim,
// would cost more than the stores it spares.
void writeOneCodeTails(const Data& d, const std::int16_t* ends, int tablebits, int reached, std::uint64_t* tails) {
    for (int i = 0; i < reached; i = ends[d.length[i]]) {
        const int r = tablebits - d.length[i];
        std::uint64_t* const to = tails + (1 << r);
        for (int y = 0; y < 1 << r; ++y) to[y] = 0;
        for (int row = 0; row < reached && d.length[row] <= r; ++row) {
            const int len = d.length[row];
            const std::uint64_t tail = static_cast<std::uint64_t>(len) + (1u << kCodesShift) +
                                       (static_cast<std::uint64_t>(d.chars[row]) << kTailSymbolsShift);
            std::uint64_t* const run = to + (d.codevalue[row] << (r - len));
            for (int z = 0; z < 1 << (r - len); ++z) run[z] = tail;
        }
    }
}

// The codes of rows `from` to `end` - 1, all `rest` bits shorter than the
// table, each written over its 2^rest entries at `table`: entry x of row i
// is make(symbol, x), of the row's symbol shifted to kSymbolsShift; and, with
// a second table, over its entries at `table2` as make2(symbol, x), in the
// same pass over the rows. The runs of the short spans, which most codes
// have, are written with a span known to the compiler: a loop of variable
// length costs more to start and end than such a run costs to write. The
// row's symbol and code are read before its run: read after a store, they
// would be read anew for every entry (the compiler cannot tell that the
// stores leave the record alone).
template <typename Entry, typename Make, typename Entry2 = std::uint16_t, typename Make2 = std::nullptr_t>
void writeRuns(const Data& d, int from, int end, int rest, Entry* table, Make make, Entry2* table2 = nullptr,
               Make2 make2 = nullptr) {
    constexpr bool kTwo = !std::is_same<Make2, std::nullptr_t>::value;
    const auto run = [&](auto span) {
        for (int i = from; i < end; ++i) {
            const unsigned at = static_cast<unsigned>(d.codevalue[i]) << rest;
            Entry* const to = table + at;
            const std::uint64_t symbol = static_cast<std::uint64_t>(d.chars[i]) << kSymbolsShift;
            for (int x = 0; x < static_cast<int>(span); ++x) to[x] = make(symbol, x);
            if constexpr (kTwo) {
                Entry2* const to2 = table2 + at;
                for (int x = 0; x < static_cast<int>(span); ++x) to2[x] = make2(symbol, x);
            }
        }
    };
    switch (rest) {
        case 0: run(std::integral_constant<int, 1>()); break;
        case 1: run(std::integral_constant<int, 2>()); break;
        case 2: run(std::integral_constant<int, 4>()); break;
        case 3:
            // Eight entries of the single codes are one 16-byte store; of the
            // wider entries, a loop does as well.
            if (sizeof(Entry) == 2 || sizeof(Entry2) == 2) {
                run(std::integral_constant<int, 8>());
            } else {
                run(8);
            }
            break;
        default: run(1 << rest); break;
    }
}

// Rows from which the ends of the lengths are found eight rows a step.
constexpr int kManyRows = 64;

// Where the rows of each length end in `ends` (0: none of that length), of
// the `n` rows of `length`, ordered by length. A table of many rows has few
// lengths, most of them of many rows: each length's rows are passed over
// eight at a time, at the cost of one mispredicted branch at its end. A
// smaller one takes one store a row (the last one stands), not a test a
// row, whose branch would be mispredicted at the end of every length.
void findEnds(const std::int16_t* length, int n, std::int16_t* ends) {
#ifdef __SSE2__
    if (n >= kManyRows) {
        for (int r = 0; r < n;) {
            const std::int16_t len = length[r];
            const __m128i same = _mm_set1_epi16(len);
            int end = r + 1;
            for (; end + 8 <= n; end += 8) {
                const __m128i lens = _mm_loadu_si128(reinterpret_cast<const __m128i*>(length + end));
                const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(lens, same))) & 0xFFFFu;
                if (other != 0) {
                    end += __builtin_ctz(other) >> 1;
                    break;
                }
            }
            while (end < n && length[end] == len) ++end;
            ends[len] = static_cast<std::int16_t>(end);
            r = end;
        }
        return;
    }
#endif
    for (int r = 0; r < n; ++r) ends[length[r]] = static_cast<std::int16_t>(r + 1);
}

// The narrow entries and the single codes of rows `from` to `end` - 1, codes
// as long as the table: one entry each, the symbol shifted to kSymbolsShift
// plus `rest` (the rest of the entry, the same for every such code), and
// the symbol with `lenbits`. Codes of one length rise from row to row, so
// eight rows whose codes span eight values hold consecutive codes: their
// entries are written as one run of each, eight rows a step (SSE2).
void writeWholeWidth(const Data& d, int from, int end, std::uint32_t rest, unsigned lenbits, std::uint32_t* narrow,
                     std::uint16_t* single) {
    int i = from;
#ifdef __SSE2__
    const __m128i restv = _mm_set1_epi32(static_cast<int>(rest));
    const __m128i lenv = _mm_set1_epi16(static_cast<std::int16_t>(lenbits));
    const __m128i zero = _mm_setzero_si128();
    while (i + 8 <= end) {
        const unsigned at = d.codevalue[i];
        if (d.codevalue[i + 7] - at != 7) {
            narrow[at] = (static_cast<std::uint32_t>(d.chars[i]) << kSymbolsShift) + rest;
            single[at] = static_cast<std::uint16_t>(d.chars[i] | lenbits);
            ++i;
            continue;
        }
        const __m128i symbols = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d.chars + i)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(single + at), _mm_or_si128(symbols, lenv));
        const __m128i low = _mm_slli_epi32(_mm_unpacklo_epi16(symbols, zero), kSymbolsShift);
        const __m128i high = _mm_slli_epi32(_mm_unpackhi_epi16(symbols, zero), kSymbolsShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(narrow + at), _mm_add_epi32(low, restv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(narrow + at + 4), _mm_add_epi32(high, restv));
        i += 8;
    }
#endif
    for (; i < end; ++i) {
        const unsigned at = d.codevalue[i];
        narrow[at] = (static_cast<std::uint32_t>(d.chars[i]) << kSymbolsShift) + rest;
        single[at] = static_cast<std::uint16_t>(d.chars[i] | lenbits);
    }
}

// Look-ups per table entry from which counting the look-ups of each entry
// pays for clearing and adding up the counts.
constexpr int kHitsPerEntry = 5;

// Bytes from which the entries are wide at any table width: fewer than
// kHitsPerEntry look-ups per entry of the widest table, as streams of that
// many bytes are decoded in four lanes, whose loop is bound by its
// instructions, and a wide entry takes fewer of them a code.
constexpr int kWideBytes = 3 << kFastBits;

}  // namespace

DecodeTables buildDecodeTables(const Data& d, int longest, int total, InflateWork& work) {
    const int n = d.noofchars;
    assert(n >= 2 && longest >= 1);
    // The table reaches every code up to kFastBits bits; entries of several
    // codes make it pay to be wider than the longest code, up to kFastBits
    // bits, as far as the bytes to decode outnumber its entries.
    const int fit = longest < kFastBits ? longest : kFastBits;
    // The widest table of kHitsPerEntry look-ups an entry, 2^bits at most
    // total / kHitsPerEntry, found from the highest bit of that quotient
    // rather than by trying each width from the widest down.
    int tablebits = fit;
    if (total >= kHitsPerEntry << fit) {
        const int most = 31 - __builtin_clz(static_cast<unsigned>(total / kHitsPerEntry));
        tablebits = most < kFastBits ? most : kFastBits;
    }
    const bool wide = total >= kHitsPerEntry << tablebits || total >= kWideBytes;

    // The rows are ordered by length: where the rows of each length end.
    std::int16_t ends[kMaxCodeBits + 1] = {};
    findEnds(d.length, n, ends);
    // The end of the rows of `row`'s length.
    const auto endOfLength = [&](int row) { return ends[d.length[row]]; };

    // Of two or more symbols, genCodes splits every one off at least once:
    // no code has length 0, and the decoding always moves on.
    assert(d.length[0] >= 1);
    // The single codes, each over the entries whose first bits it is: the
    // rows of each length in turn, up to the first longer than the table
    // (`reached`), written with the entries below in one pass over the rows.
    std::uint16_t* const single = work.lookup;
    int reached = 0;
    while (reached < n && d.length[reached] <= tablebits) reached = endOfLength(reached);
    const auto singleOf = [](int len) {
        const auto lenbits = static_cast<unsigned>(len << kSingleLengthShift);
        return [lenbits](std::uint64_t symbol, int) {
            return static_cast<std::uint16_t>(static_cast<unsigned>(symbol >> kSymbolsShift) | lenbits);
        };
    };
    // The entries that begin a longer code are 0, and they are the only ones
    // the runs below leave: the splitting cuts every group in two, so every
    // bit string begins with a code, and its first tablebits bits lie within
    // the run of a code that short or begin a longer one. So those entries
    // are cleared one by one, not the table (16 KB of wide entries).
    for (int r = reached; r < n; ++r) {
        const unsigned prefix = static_cast<unsigned>(d.codevalue[r]) >> (d.length[r] - tablebits);
        single[prefix] = 0;
        if (wide) {
            work.entries.wide[prefix] = 0;
        } else {
            work.entries.narrow[prefix] = 0;
        }
    }

    // The entries: behind a first code of length l1, the tablebits - l1
    // bits that follow, and the further codes they hold whole: the tail of
    // those bits, the same behind every first code of one length, so each
    // code of that length copies the tails with itself added. The tails stay
    // in `work` for countHits.
    std::uint64_t* const tails = work.tails;
    if (wide) {
        writeTails(d, ends, tablebits - d.length[0], kMaxCodesPerEntry - 1, tails);
    } else {
        writeOneCodeTails(d, ends, tablebits, reached, tails);
    }
    for (int i = 0; i < reached;) {
        const auto l1 = static_cast<unsigned>(d.length[i]);
        const int rest = tablebits - static_cast<int>(l1);
        const int end = endOfLength(i);
        const std::uint64_t* const behind = tails + (1 << rest);
        const std::uint64_t first = l1 + (1u << kCodesShift);
        if (wide) {
            writeRuns(
                d, i, end, rest, work.entries.wide,
                [behind, first](std::uint64_t symbol, int x) { return behind[x] + (symbol + first); }, single,
                singleOf(static_cast<int>(l1)));
        } else if (rest == 0) {
            writeWholeWidth(d, i, end, static_cast<std::uint32_t>(behind[0] + first), l1 << kSingleLengthShift,
                            work.entries.narrow, single);
        } else {
            writeRuns(
                d, i, end, rest, work.entries.narrow,
                [behind, first](std::uint64_t symbol, int x) {
                    return static_cast<std::uint32_t>(behind[x] + (symbol + first));
                },
                single, singleOf(static_cast<int>(l1)));
        }
        i = end;
    }
    return {tablebits, wide};
}

namespace {

// The first pass of counting the look-ups of `work.hits`: each first code
// counts the look-ups of its run into `seen`, and the look-ups of the entries
// of one first code's length are added up, slot by slot, over the tails
// behind them, in `work.tailhits` laid out as the tails (those of r bits y at
// 2^r + y, for every r up to the widest a first code leaves). Each count of
// `hits` is cleared as it is read, which spares the next inflation clearing
// the table first; `work.hitsclear` is set.
[[gnu::always_inline]] inline void countFirstCodes(const Data& d, int tablebits, InflateWork& work, int* seen) {
    std::uint32_t* const hits = work.hits;
    std::uint32_t* const weight = work.tailhits;
    const int n = d.noofchars;
    const int widest = tablebits - d.length[0];
    std::memset(weight, 0, sizeof weight[0] << (widest + 1));
    int row = 0;
    while (row < n && d.length[row] <= tablebits) {
        const int l1 = d.length[row];
        const int rest = tablebits - l1;
        const int span = 1 << rest;
        std::uint32_t* __restrict const behind = weight + span;
        for (; row < n && d.length[row] == l1; ++row) {
            std::uint32_t* __restrict const from = hits + (d.codevalue[row] << rest);
            std::uint32_t sum = 0;
            for (int x = 0; x < span; ++x) {
                behind[x] += from[x];
                sum += from[x];
                from[x] = 0;
            }
            seen[d.chars[row]] += static_cast<int>(sum);
        }
    }
    // The only other entries are those that begin a longer code: their
    // look-ups, counted before the tree took over, count nothing.
    for (; row < n; ++row) hits[static_cast<unsigned>(d.codevalue[row]) >> (d.length[row] - tablebits)] = 0;
    work.hitsclear = true;
}

}  // namespace

void countHits(const Data& d, int tablebits, InflateWork& work, int* seen) {
    const std::uint64_t* const tails = work.tails;
    std::uint32_t* const weight = work.tailhits;
    const int n = d.noofchars;
    // The most codes a tail holds, as writeTails wrote them.
    constexpr int kTailCodes = kMaxCodesPerEntry - 1;
    const int widest = tablebits - d.length[0];
    countFirstCodes(d, tablebits, work, seen);
    // The rows of each length up to the widest tail, and the most codes the
    // tails of each width hold, as writeTails wrote them.
    int groupend[kFastBits + 1];
    int grouplength[kFastBits + 1];
    int groups = 0;
    for (int i = 0; i < n && d.length[i] <= widest; ++groups) {
        grouplength[groups] = d.length[i];
        while (i < n && d.length[i] == grouplength[groups]) ++i;
        groupend[groups] = i;
    }
    int most[kFastBits + 1];
    mostTailCodes(grouplength, groups, widest, kTailCodes, most);
    // Each tail, the widest first, is its first code and the tail of the
    // bits behind that code: the code counts the tail's look-ups, which
    // then reach that narrower tail, where the look-ups of every wider tail
    // that ends in it add up before its own codes are counted. One count a
    // slot of every width, in runs of one code each, where counting each
    // tail's codes one by one takes a test of where they end for every tail.
    // A tail that writeTails found full behind its first code is the tail of
    // its bits but the last, one narrower, and passes its look-ups on to it.
    for (int r = widest; r >= 1; --r) {
        const std::uint32_t* const here = weight + (1 << r);
        std::uint32_t* const narrower = weight + (1 << (r - 1));
        int from = 0;
        for (int g = 0; g < groups && grouplength[g] <= r; from = groupend[g++]) {
            const int rest = r - grouplength[g];
            const int span = 1 << rest;
            std::uint32_t* const behind = weight + span;
            const std::uint64_t* const tailsbehind = tails + span;
            const bool roomy = most[rest] < kTailCodes;
            // The runs are counted with their span known to the compiler
            // where it is short, as writeTails writes them.
            withSpan(rest, [&](auto slots) {
                for (int i = from; i < groupend[g]; ++i) {
                    const unsigned first = static_cast<unsigned>(d.codevalue[i]) << rest;
                    const std::uint32_t* __restrict const run = here + first;
                    std::uint32_t sum = 0;
                    if (roomy) {
                        // The tails behind lie narrower than the run: apart.
                        std::uint32_t* __restrict const to = behind;
                        for (int z = 0; z < static_cast<int>(slots); ++z) {
                            sum += run[z];
                            to[z] += run[z];
                        }
                    } else {
                        // Behind a code of one bit, the tails behind are the
                        // narrower ones: one pointer or the other, both
                        // written.
                        for (int z = 0; z < static_cast<int>(slots); ++z) {
                            const std::uint32_t w = run[z];
                            if (static_cast<int>((tailsbehind[z] >> kCodesShift) & 0xFF) == kTailCodes) {
                                narrower[(first + static_cast<unsigned>(z)) >> 1] += w;
                            } else {
                                sum += w;
                                behind[z] += w;
                            }
                        }
                    }
                    seen[d.chars[i]] += static_cast<int>(sum);
                }
            });
        }
    }
}

void countNarrowHits(const Data& d, int tablebits, InflateWork& work, int* seen) {
    countFirstCodes(d, tablebits, work, seen);
    // A narrow tail of r bits holds the one code those bits begin with, where
    // they hold it whole: the look-ups of every tail whose bits begin with a
    // code of length l count that code. Those tails are the slots below the
    // code's node in the tree of every width from l on: the look-ups of each
    // width are folded into the width one narrower, pairs of slots into
    // their parent, the widest first, so that the slot of the code at its
    // own width holds them all. Slots that begin no code fold into slots
    // that begin none either, which are not read.
    std::uint32_t* const weight = work.tailhits;
    const int widest = tablebits - d.length[0];
    for (int r = widest; r >= 2; --r) {
        const std::uint32_t* __restrict const here = weight + (1 << r);
        std::uint32_t* __restrict const parent = weight + (1 << (r - 1));
        for (int y = 0; y < 1 << (r - 1); ++y) parent[y] += here[2 * y] + here[2 * y + 1];
    }
    for (int row = 0; row < d.noofchars && d.length[row] <= widest; ++row) {
        seen[d.chars[row]] += static_cast<int>(weight[(1 << d.length[row]) + d.codevalue[row]]);
    }
}

}  // namespace sornel
