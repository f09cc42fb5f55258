// SPDX-License-Identifier: BSD-2-Clause
// The decoding tables and the decoding loop: one look-up of the next bits
// mostly yields two codes; the few codes longer than the table walk the tree.
#include "decode.h"

#include <cassert>
#include <cstring>

#include "../bytes.h"

namespace sornel {

namespace {

// A look-up entry, one 32-bit word laid out for the decoding loop: the bits
// that it consumes in the lowest byte (a shift takes its count straight from
// the register), then the first and the second symbol (stored to the output
// as one 16-bit word), then the number of codes, 1 or 2, in the highest byte
// (the output moves on by the entry shifted, nothing to mask). 0 where the
// bits start a code longer than the table.
constexpr int kSymbolsShift = 8;
constexpr int kCodesShift = 24;

constexpr std::uint32_t loneEntry(unsigned symbol, unsigned length) {
    return length | symbol << kSymbolsShift | 1u << kCodesShift;
}

constexpr std::uint32_t pairEntry(unsigned first, unsigned firstlength, unsigned second, unsigned secondlength) {
    return (firstlength + secondlength) | first << kSymbolsShift | second << (kSymbolsShift + 8) | 2u << kCodesShift;
}

// A single-code entry: symbol | length << 8, 0 where the code is longer than
// the table. The pairs are built from these, and the codes near the ends of
// the stream are decoded by them one at a time.
constexpr unsigned kSingleLengthShift = 8;

void fill(std::uint32_t* to, int count, std::uint32_t entry) {
    for (int k = 0; k < count; ++k) to[k] = entry;
}

// The code at the top of `window` whose first `tablebits` bits the table
// does not resolve, found by walking the tree from the slot those bits
// reach (an inner slot: they begin a longer code). Returns it as a
// single-code entry, or 0 when the bits start no code. Kept out of line: it is rare, and inlined
// it would crowd the registers of the decoding loop.
[[gnu::noinline]] std::uint32_t walkTree(const unsigned char* tree, int tablebits, std::uint64_t window) {
    // The children of a leaf are both marked 0; no inner slot has both 0.
    auto codelength = static_cast<unsigned>(tablebits);
    auto r = static_cast<unsigned>((1u << tablebits) | (window >> (64 - tablebits)));
    do {
        if (codelength == kMaxCodeBits) return 0;
        r = 2 * r + static_cast<unsigned>((window >> (63 - codelength)) & 1);
        ++codelength;
    } while (tree[2 * r] != 0 || tree[2 * r + 1] != 0);
    return tree[r] | codelength << kSingleLengthShift;
}

// Stores the two symbols of an entry at `to`, the first first: one 16-bit
// store.
inline void putSymbols(unsigned char* to, std::uint32_t entry) {
    writeLE16(to, static_cast<std::uint16_t>(entry >> kSymbolsShift));
}

// Look-ups of a burst: no look-up of a burst reads more than kFastBits bits.
// The word of the next burst is loaded before the last look-up of this one,
// from the byte where that look-up starts: eight bytes read from any bit on
// hold at least 57 bits, less the last look-up's bits still ahead of the next
// burst's start, enough for a whole burst. The load then no longer waits for
// the last look-up, and its address not for the bits that the look-up takes.
constexpr int kLookupsPerLoad = 4;
static_assert(kLookupsPerLoad * kFastBits <= 64 - 7 - kFastBits, "a burst's codes fit the bits of its word");

// Where a burst stands: the next bit of the stream and the next byte of the
// output.
struct Cursor {
    long pos;
    unsigned char* to;
};

// Decodes in bursts of kLookupsPerLoad look-ups from one load while no code of
// a burst can start past `fastend` bits nor write beyond the first
// `outlimit` bytes of `out`; stops there or at the first code longer than
// the table, with the cursor at that code. Holds no call, so the loop keeps
// every value in a register. A table of kBits bits (0: of 64 - `shift` bits)
// is indexed by a shift of constant count, one step shorter on the loop's
// critical path than a shift by a count in a register.
//
// The symbols are counted either in `seen` (two increments a look-up) or,
// with kCountEntries, as look-ups of each entry in `hits` (one increment, of
// an index the loop holds already), which countHits turns into symbol counts
// afterwards: worth it when the look-ups well outnumber the entries.
template <int kBits, bool kCountEntries>
[[gnu::noinline]] Cursor decodeBursts(const unsigned char* stream, long fastend, const std::uint32_t* pairs, int shift,
                                      unsigned char* out, long outlimit, int* seen, std::uint32_t* hits, Cursor at) {
    if (kBits != 0) shift = 64 - kBits;
    long pos = at.pos;
    unsigned char* to = at.to;
    // One look-up: false when the bits start a code longer than the table.
    const auto decodeEntry = [&](std::uint64_t& window) {
        const std::uint64_t index = window >> shift;
        const std::uint32_t entry = pairs[index];
        if (entry == 0) return false;
        // Both bytes are written; a lone code's second one is overwritten by
        // the next code or lies beyond the output.
        putSymbols(to, entry);
        if (kCountEntries) {
            ++hits[index];
        } else {
            ++seen[(entry >> kSymbolsShift) & 0xFF];
            ++seen[(entry >> (kSymbolsShift + 8)) & 0xFF];
        }
        to += entry >> kCodesShift;
        const unsigned bits = entry & 0xFF;
        window <<= bits;
        pos += bits;
        return true;
    };
    std::uint64_t window = readBE64(stream + (pos >> 3)) << (pos & 7);
    while (pos < fastend && to - out <= outlimit) {
        for (int k = 0; k < kLookupsPerLoad - 1; ++k) {
            if (!decodeEntry(window)) return {pos, to};
        }
        const long last = pos;
        const std::uint64_t word = readBE64(stream + (last >> 3));
        if (!decodeEntry(window)) return {pos, to};
        window = word << ((last & 7) + (pos - last));
    }
    return {pos, to};
}

}  // namespace

int buildDecodeTables(const Data& d, int longest, InflateWork& work) {
    const int n = d.noofchars;
    assert(n >= 2 && longest >= 1);
    const int tablebits = longest < kFastBits ? longest : kFastBits;
    const int entries = 1 << tablebits;

    // The single codes, each over the entries whose first bits it is. A
    // table that reaches every code covers every entry; only where longer
    // codes exist are there entries to clear.
    std::uint16_t* const single = work.lookup;
    std::uint32_t* const pairs = work.pairs;
    if (longest > tablebits) {
        std::memset(single, 0, static_cast<std::size_t>(entries) * sizeof single[0]);
        std::memset(pairs, 0, static_cast<std::size_t>(entries) * sizeof pairs[0]);
    }
    for (int i = 0; i < n; ++i) {
        const int len = d.length[i];
        // Of two or more symbols, genCodes splits every one off at least once:
        // no code has length 0, and the decoding always moves on.
        assert(len >= 1);
        if (len > tablebits) break;  // the rows are ordered by length
        const auto entry = static_cast<std::uint16_t>(d.chars[i] | len << kSingleLengthShift);
        std::uint16_t* const to = single + (d.codevalue[i] << (tablebits - len));
        for (int k = 0; k < 1 << (tablebits - len); ++k) to[k] = entry;
    }

    // The pairs: behind a first code of length l1, the tablebits - l1 bits
    // that follow. Where they hold a second code whole, a run of entries
    // (the bits behind that code) yields both; elsewhere the first alone.
    // What follows is the same behind every first code of one length: its
    // pattern is made once, and each code of that length copies it with its
    // own symbol added.
    std::uint32_t pattern[1 << (kFastBits - 1)];
    for (int i = 0; i < n && d.length[i] <= tablebits;) {
        const auto l1 = static_cast<unsigned>(d.length[i]);
        const unsigned rest = static_cast<unsigned>(tablebits) - l1;
        const int span = 1 << rest;
        for (int x = 0; x < span;) {
            const unsigned two = single[static_cast<unsigned>(x) << l1];
            const unsigned l2 = two >> kSingleLengthShift;
            if (two != 0 && l2 <= rest) {
                const int run = 1 << (rest - l2);
                fill(pattern + x, run, pairEntry(0, l1, two & 0xFF, l2));
                x += run;
            } else {
                pattern[x++] = loneEntry(0, l1);
            }
        }
        for (; i < n && d.length[i] == static_cast<int>(l1); ++i) {
            const std::uint32_t first = static_cast<std::uint32_t>(d.chars[i]) << kSymbolsShift;
            std::uint32_t* const to = pairs + (d.codevalue[i] << rest);
            for (int x = 0; x < span; ++x) to[x] = pattern[x] | first;
        }
    }
    return tablebits;
}

// Adds the symbols of the look-ups counted in `hits` to `seen`: both
// symbols of every entry (a lone code's second is 0, whose count is of no
// use).
void countHits(const std::uint32_t* pairs, const std::uint32_t* hits, int entries, int* seen) {
    for (int e = 0; e < entries; ++e) {
        const auto h = static_cast<int>(hits[e]);
        seen[(pairs[e] >> kSymbolsShift) & 0xFF] += h;
        seen[(pairs[e] >> (kSymbolsShift + 8)) & 0xFF] += h;
    }
}

// Look-ups per table entry from which counting the look-ups of each entry
// pays for clearing and adding up the counts (about 1.6 bytes a look-up).
constexpr int kHitsPerEntry = 5;

int decodeStream(const unsigned char* stream, long streambits, int tablebits, const unsigned char* tree, int total,
                 unsigned char* out, int* seen, InflateWork& work) {
    const int shift = 64 - tablebits;
    const int entries = 1 << tablebits;
    const std::uint32_t* const pairs = work.pairs;
    const std::uint16_t* const single = work.lookup;
    // A burst's look-up k starts at most (k - 1) * tablebits bits behind its
    // load, and the second code of a pair at most tablebits - 1 behind the
    // first: bursts starting before `fastend` decode only codes that start
    // before the end, and bursts starting at most `outlimit` bytes in write
    // only within the `total` bytes.
    const long fastend = streambits - (kLookupsPerLoad * tablebits - 1);
    const long outlimit = total - 2 * kLookupsPerLoad;
    const bool countentries = total >= kHitsPerEntry * entries;
    std::uint32_t* const hits = work.hits;
    if (countentries) std::memset(hits, 0, static_cast<std::size_t>(entries) * sizeof hits[0]);
    Cursor at{0, out};
    for (;;) {
        if (countentries) {
            at = tablebits == kFastBits
                     ? decodeBursts<kFastBits, true>(stream, fastend, pairs, shift, out, outlimit, seen, hits, at)
                     : decodeBursts<0, true>(stream, fastend, pairs, shift, out, outlimit, seen, hits, at);
        } else {
            at = tablebits == kFastBits
                     ? decodeBursts<kFastBits, false>(stream, fastend, pairs, shift, out, outlimit, seen, hits, at)
                     : decodeBursts<0, false>(stream, fastend, pairs, shift, out, outlimit, seen, hits, at);
        }
        if (at.pos >= streambits) break;
        // One code testing both ends: near them, or longer than the table.
        if (at.to == out + total) return -1;
        const std::uint64_t window = readBE64(stream + (at.pos >> 3)) << (at.pos & 7);
        std::uint32_t code = single[window >> shift];
        if (code == 0) {
            code = walkTree(tree, tablebits, window);
            if (code == 0) return -1;
        }
        const auto symbol = static_cast<unsigned char>(code);
        *at.to++ = symbol;
        ++seen[symbol];
        at.pos += code >> kSingleLengthShift;
    }
    if (countentries) countHits(pairs, hits, entries, seen);
    return at.pos == streambits ? static_cast<int>(at.to - out) : -1;
}

}  // namespace sornel
