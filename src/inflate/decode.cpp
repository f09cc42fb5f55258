// SPDX-License-Identifier: BSD-2-Clause
// The decoding loop: one look-up of the next bits yields every code they
// hold whole, up to six; the few codes longer than the table walk the tree;
// large streams are decoded as two halves at once.
#include "decode.h"

#include <cassert>
#include <cstring>
#include <type_traits>

#include "../extensions.h"
#include "bit_reader.h"

namespace sornel {

namespace {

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

// Takes the codes of `entry`, the table's entry at `index`, for a look-up of
// the bursts: stores its symbols at `to`, the first first (the first two in
// one 16-bit store, or with kWide all six in one 64-bit store), counts them
// as decodeBursts tells, and moves `to` on by them. The 64-bit store is of
// the entry rotated, not shifted, past its two counts: they land in the two
// bytes behind the sixth symbol, beyond its codes. With BMI2 a rotate by a
// constant count is one instruction that leaves the entry in its register
// for the rest of the look-up, where a shift needs a copy of it first.
template <bool kWide, bool kLookups>
inline void takeEntry(unsigned char*& to, std::uint64_t entry, std::uint64_t index, std::uint32_t* hits, int* seen) {
    static_assert(kLookups || !kWide, "wide entries are counted by their look-ups");
    if (kWide) {
        writeLE64(to, (entry >> kSymbolsShift) | (entry << (64 - kSymbolsShift)));
    } else {
        writeLE16(to, static_cast<std::uint16_t>(entry >> kSymbolsShift));
    }
    if (kLookups) {
        ++hits[index];
    } else {
        ++seen[(entry >> kSymbolsShift) & 0xFF];
        ++seen[(entry >> (kSymbolsShift + 8)) & 0xFF];
    }
    to += (entry >> kCodesShift) & 0xFF;
}

// Look-ups of a burst: no look-up of a burst reads more than kFastBits bits.
// With wide entries the word of the next burst is loaded after the first
// look-up of this one, from the byte where the second starts, and shifted by
// the bits of the second and the third as they come: eight bytes read from
// any bit on hold at least 57 bits, enough for the rest of this burst and a
// whole next one. The load thus waits for the first look-up only, and the
// next burst's bits are ready when the last look-up's are known: the one
// shift that follows it is all that waits for it. With narrow entries, which
// take fewer bits a look-up and more look-ups, four look-ups share a word,
// loaded before the last of them from the byte where that one starts.
constexpr int lookupsPerLoad(bool wide) { return wide ? 3 : 4; }
static_assert((2 * lookupsPerLoad(true) - 1) * kFastBits <= 64 - 7, "a burst's codes fit the bits of its word");
static_assert(lookupsPerLoad(false) * kFastBits <= 64 - 7 - kFastBits, "a burst's codes fit the bits of its word");

// The bytes of `out` a burst may write beyond the place it starts at: its
// look-ups but the last move on by their codes, and the last one stores a
// whole word.
constexpr int burstReach(bool wide) {
    return wide ? (lookupsPerLoad(true) - 1) * kMaxCodesPerEntry + 8 : lookupsPerLoad(false) * 2;
}

// Where a burst stands: the next bit of the stream and the next byte of the
// output.
struct Cursor {
    long pos;
    unsigned char* to;
};

// Decodes in bursts of lookupsPerLoad look-ups from one load while no code of
// a burst can start past `fastend` bits nor write beyond the first
// `outlimit` bytes of `out`; stops there or at the first code longer than
// the table, with the cursor at that code. Holds no call, so the loop keeps
// every value in a register. A table of kBits bits (0: of 64 - `shift` bits)
// is indexed by a shift of constant count, one step shorter on the loop's
// critical path than a shift by a count in a register.
//
// The symbols are counted either in `seen` (two increments a look-up: the
// entries hold two codes at most) or, with kLookups, as look-ups of each
// entry in `hits` (one increment, of an index the loop holds already), which
// countHits or countNarrowHits turn into symbol counts afterwards: worth it
// where the loop is bound by its instructions rather than by its chain of
// look-ups, and the look-ups are many for the entries of the table. Wide
// entries, of up to kMaxCodesPerEntry codes, are always counted so.
template <int kBits, bool kWide, bool kLookups,
          typename Entry = std::conditional_t<kWide, std::uint64_t, std::uint32_t>>
[[gnu::always_inline]] inline Cursor decodeBursts(const unsigned char* stream, long fastend, const Entry* table,
                                                  int shift, unsigned char* out, long outlimit, int* seen,
                                                  std::uint32_t* hits, Cursor at) {
    if (kBits != 0) shift = 64 - kBits;
    long pos = at.pos;
    unsigned char* to = at.to;
    // One look-up of the bits at the top of `window`: false when they start
    // a code longer than the table. Else `window` becomes `from` shifted
    // past the bits that the look-up consumes, and so does `*behind`.
    const auto decodeEntry = [&](std::uint64_t& window, std::uint64_t from, std::uint64_t* behind) {
        const std::uint64_t index = window >> shift;
        const std::uint64_t entry = table[index];
        if (entry == 0) return false;
        takeEntry<kWide, kLookups>(to, entry, index, hits, seen);
        // At most kFastBits bits: the mask only tells the compiler that the
        // shift needs no test, and the shift instruction applies it anyway.
        window = from << (entry & 63);
        if (behind != nullptr) *behind <<= (entry & 63);
        pos += static_cast<long>(entry & 63);
        return true;
    };
    std::uint64_t window = windowAt(stream, pos);
    while (pos < fastend && to - out <= outlimit) {
        if constexpr (kWide) {
            static_assert(lookupsPerLoad(true) == 3, "a burst is written out as three look-ups");
            if (!decodeEntry(window, window, nullptr)) return {pos, to};
            std::uint64_t word = windowAt(stream, pos);
            if (!decodeEntry(window, window, &word)) return {pos, to};
            if (!decodeEntry(window, word, nullptr)) return {pos, to};
        } else {
            for (int k = 0; k < lookupsPerLoad(false) - 1; ++k) {
                if (!decodeEntry(window, window, nullptr)) return {pos, to};
            }
            const std::uint64_t word = windowAt(stream, pos);
            if (!decodeEntry(window, word, nullptr)) return {pos, to};
        }
    }
    return {pos, to};
}

// The entries of the wide table, or of the narrow one.
template <bool kWide>
using EntryOf = std::conditional_t<kWide, std::uint64_t, std::uint32_t>;

// The table of `work` whose entries are those of kWide.
template <bool kWide>
const EntryOf<kWide>* tableOf(const InflateWork& work) {
    if constexpr (kWide) {
        return work.entries.wide;
    } else {
        return work.entries.narrow;
    }
}

// What every decoding of one stream reads, with the table's kind as part of
// its type: kWide for wide entries, else narrow ones, and kLookups where the
// look-ups are counted in `hits` (always for wide entries), else the symbols
// as they are decoded. The burst loops are chosen once for the stream by
// decodeWith.
template <bool kWide, bool kLookups>
struct Reader {
    using Entry = EntryOf<kWide>;
    const unsigned char* stream;
    long streambits;
    int tablebits;
    int shift;
    const Entry* table;
    const std::uint16_t* single;
    const unsigned char* tree;
    long fastend;
    long outlimit;
    Cursor (*bursts)(const unsigned char* stream, long fastend, const Entry* table, int shift, unsigned char* out,
                     long outlimit, int* seen, std::uint32_t* hits, Cursor at);
    void (*twoBursts)(const unsigned char* stream, const Entry* table, int shift, long enda, long endb,
                      unsigned char* outa, unsigned char* outb, long outlimit, std::uint32_t* hits, int* seen,
                      Cursor& a, Cursor& b);
    void (*laneBursts)(const unsigned char* stream, InflateWork& work, int shift, const long* ends,
                       unsigned char* const* limits, int* seen, Cursor* at);
};

// Decodes the one code at `at`, stores its symbol and moves on; false when
// the bits start no code.
template <bool kWide, bool kLookups>
bool stepCode(const Reader<kWide, kLookups>& r, Cursor& at) {
    const std::uint64_t window = windowAt(r.stream, at.pos);
    std::uint32_t code = r.single[window >> r.shift];
    if (code == 0) {
        code = walkTree(r.tree, r.tablebits, window);
        if (code == 0) return false;
    }
    *at.to++ = static_cast<unsigned char>(code);
    at.pos += code >> kSingleLengthShift;
    return true;
}

// Decodes the codes of the entry at `at` as decodeBursts does, with the
// tests that the bursts leave to their margins: false, and nothing done,
// where the entry starts a code longer than the table, where its codes end
// past the stream's last bit, or where they would take the output beyond
// `end`. The symbols are stored one by one, none beyond the codes.
// With kCounted false the entry's symbols are not counted, for the codes
// that the second of two decodings notes down. Always inlined: it takes the
// last entries of every stream, and as a call of its own (the compiler's
// choice) it cost a small inflation about one per cent of its instructions.
template <bool kWide, bool kLookups, bool kCounted = true>
[[gnu::always_inline]] inline bool stepEntry(const Reader<kWide, kLookups>& r, Cursor& at, const unsigned char* end,
                                             int* seen, std::uint32_t* hits) {
    const std::uint64_t window = windowAt(r.stream, at.pos);
    const std::uint64_t index = window >> r.shift;
    const std::uint64_t entry = r.table[index];
    const auto bits = static_cast<long>(entry & 63);
    const auto codes = static_cast<long>((entry >> kCodesShift) & 0xFF);
    if (entry == 0 || at.pos + bits > r.streambits || end - at.to < codes) return false;
    std::uint64_t symbols = entry >> kSymbolsShift;
    if (!kCounted) {
    } else if (kLookups) {
        ++hits[index];
    } else {
        ++seen[symbols & 0xFF];
        ++seen[(symbols >> 8) & 0xFF];
    }
    for (long k = 0; k < codes; ++k) {
        at.to[k] = static_cast<unsigned char>(symbols);
        symbols >>= 8;
    }
    at.to += codes;
    at.pos += bits;
    return true;
}

// Decodes from `at` to the end of the stream into `out`, at most `total`
// codes: false when the bits start no code or hold more codes than that.
// Leaves `at` at the end of the last code decoded.
template <bool kWide, bool kLookups>
bool decodeToEnd(const Reader<kWide, kLookups>& r, Cursor& at, unsigned char* out, int total, int* seen,
                 std::uint32_t* hits) {
    for (;;) {
        at = r.bursts(r.stream, r.fastend, r.table, r.shift, out, r.outlimit, seen, hits, at);
        if (at.pos >= r.streambits) return true;
        // One code testing both ends: near them, or longer than the table.
        // The second of two halves may have noted more codes than the counts
        // promise before it starts here: past the end, not only at it.
        if (at.to >= out + total) return false;
        // The bursts stop some codes short of both ends: the entries up to
        // them one at a time, with exact tests, rather than code by code.
        if (stepEntry(r, at, out + total, seen, hits)) {
            while (at.pos < r.streambits && stepEntry(r, at, out + total, seen, hits)) {
            }
            // At the end the bursts would return at once: no call to them.
            if (at.pos >= r.streambits) return true;
            continue;
        }
        if (!stepCode(r, at)) return false;
        ++seen[at.to[-1]];
    }
}

// Two decodings at once, each in bursts of three look-ups as decodeBursts
// does with wide entries: `a` while its bursts end before `enda` bits, `b`
// before `endb`, and each while it starts at most `outlimit` bytes into its
// output. Each stops there or at a code longer than the table; both stop
// when one does. With kLookups the look-ups of both are counted in `hits`,
// else their symbols in `seen`. The two chains of look-ups do not wait for each
// other: the processor works on both at once.
template <int kBits, bool kWide, bool kLookups, typename Entry = EntryOf<kWide>>
[[gnu::always_inline]] inline void decodeTwoBursts(const unsigned char* stream, const Entry* table, int shift,
                                                   long enda, long endb, unsigned char* outa, unsigned char* outb,
                                                   long outlimit, std::uint32_t* hits, int* seen, Cursor& a,
                                                   Cursor& b) {
    if (kBits != 0) shift = 64 - kBits;
    // A lane keeps no bit position: each word it loads has its lowest bit
    // set, a mark that every look-up's shift moves up with the bits it
    // consumes, so the bits consumed since the load, and with them where the
    // next load starts, are the trailing zeros of the window: one count a
    // burst where keeping the position takes an addition a look-up. The
    // mark takes the place of a bit that no look-up reads (a word serves
    // lookups reading at most 55 bits past the first of its at least 56).
    struct Lane {
        const unsigned char* at;
        unsigned char* to;
        std::uint64_t window;
    };
    static_assert((2 * lookupsPerLoad(true) - 1) * kFastBits <= 64 - 7 - 1, "a burst's codes fit a marked word");
    const auto start = [&](const Cursor& c) {
        const unsigned char* at = stream + (c.pos >> 3);
        return Lane{at, c.to, markedWindowAt(at, static_cast<std::uint64_t>(c.pos & 7))};
    };
    const auto position = [stream](const Lane& lane) {
        return 8 * (lane.at - stream) + __builtin_ctzll(lane.window);
    };
    Lane la = start(a);
    Lane lb = start(b);
    // An entry of 0 (bits that begin a code longer than the table) moves
    // nothing: its lane stays where it is, every later look-up of the burst
    // finds the same entry, and what it stores is written over later or lies
    // beyond the output. Its count is of an entry that countHits clears unread,
    // or of the symbol 0. So a burst is tested once, by its last entry: false
    // where that is 0.
    // One look-up: returns the entry, with `lane` moved on by its codes
    // but its window left to the caller.
    const auto decodeEntry = [&](Lane& lane) {
        const std::uint64_t index = lane.window >> shift;
        const std::uint64_t entry = table[index];
        takeEntry<kWide, kLookups>(lane.to, entry, index, hits, seen);
        return entry;
    };
    // The next word is loaded behind the first look-up and shifted once,
    // past the bits within its first byte and those of the second look-up
    // together (a shift takes its count modulo 64, and the count bits of an
    // entry are its lowest: the entry itself can be added).
    const auto burst = [&](Lane& lane) {
        const std::uint64_t first = decodeEntry(lane);
        lane.window <<= (first & 63);
        const unsigned consumed = static_cast<unsigned>(__builtin_ctzll(lane.window));
        lane.at += consumed >> 3;
        const std::uint64_t second = decodeEntry(lane);
        lane.window <<= (second & 63);
        const std::uint64_t word = markedWindowAt(lane.at, (consumed & 7) + second);
        const std::uint64_t third = decodeEntry(lane);
        lane.window = word << (third & 63);
        return third != 0;
    };
    const unsigned char* const limita = outa + outlimit;
    const unsigned char* const limitb = outb + outlimit;
    // A burst reads less than 64 bits and writes less than 32 bytes: as many
    // bursts as both lanes have room for (64 bits to their ends, 32 bytes to
    // their limits each) run with no test of the four ends, which then keep
    // no register.
    for (;;) {
        long bursts = (enda - position(la)) >> 6;
        const long others[] = {(endb - position(lb)) >> 6, (limita - la.to) >> 5, (limitb - lb.to) >> 5};
        for (const long n : others) bursts = n < bursts ? n : bursts;
        if (bursts <= 0) break;
        for (; bursts > 0; --bursts) {
            // Both bursts run before either is tested.
            const bool oka = burst(la);
            const bool okb = burst(lb);
            if (!(oka && okb)) {
                a = {position(la), la.to};
                b = {position(lb), lb.to};
                return;
            }
        }
    }
    while (position(la) < enda && position(lb) < endb && la.to <= limita && lb.to <= limitb) {
        if (!burst(la) || !burst(lb)) break;
    }
    a = {position(la), la.to};
    b = {position(lb), lb.to};
}

// The number of decodings of decodeLanes: four chains of look-ups that do
// not wait for each other.
constexpr int kLanes = 4;

// The look-ups of one burst of decodeLaneBursts, and the bytes a burst may
// write beyond the place it starts at: its look-ups but the last move on by
// their codes, and the last one stores a whole word.
constexpr int kLaneLookups = 5;
constexpr int kLaneReach = (kLaneLookups - 1) * kMaxCodesPerEntry + 8;
static_assert(kLaneLookups * kFastBits <= 64 - 7 - 1, "a burst's codes fit a marked word");
static_assert(kLaneReach <= 32, "a burst writes within 32 bytes of its start");

// kLanes decodings at once, as decodeTwoBursts decodes two: lane k while
// its bursts start before `ends[k]` bits and at most at `limits[k]` in its
// output; each stops there or at a code longer than the table, and all stop
// when one does. The lanes keep no bit position either: their marked
// windows tell where they stand.
template <int kBits, bool kWide, bool kLookups, typename Entry = EntryOf<kWide>>
[[gnu::always_inline]] inline void decodeLaneBursts(const unsigned char* stream, InflateWork& work, int shift,
                                                    const long* ends, unsigned char* const* limits, int* seen,
                                                    Cursor* at) {
    if (kBits != 0) shift = 64 - kBits;
    // The table and the look-up counts are reached from the work memory, one
    // register for both where each lane takes three.
    const Entry* const table = tableOf<kWide>(work);
    std::uint32_t* const hits = work.hits;
    struct Lane {
        const unsigned char* at;
        unsigned char* to;
        std::uint64_t window;
    };
    const auto position = [stream](const Lane& lane) {
        return 8 * (lane.at - stream) + __builtin_ctzll(lane.window);
    };
    const auto decodeEntry = [&](Lane& lane) {
        const std::uint64_t index = lane.window >> shift;
        const std::uint64_t entry = table[index];
        takeEntry<kWide, kLookups>(lane.to, entry, index, hits, seen);
        return entry;
    };
    // A burst: kLaneLookups look-ups of each lane from one word, a look-up
    // of every lane in turn, so that the four chains stand close together
    // in the instructions for the processor to work on at once; then each
    // lane's next word, loaded from the byte where its next burst starts.
    // The load waits for the last look-up, but the other lanes' look-ups
    // fill that time, and one load for more look-ups spares instructions,
    // which bound four lanes more than the chains do.
    const auto step = [&](Lane& lane) {
        const std::uint64_t entry = decodeEntry(lane);
        lane.window <<= (entry & 63);
        return entry;
    };
    const auto refill = [](Lane& lane) {
        const unsigned consumed = static_cast<unsigned>(__builtin_ctzll(lane.window));
        lane.at += consumed >> 3;
        lane.window = markedWindowAt(lane.at, consumed & 7);
    };
    const auto startAt = [stream](const Cursor& c) {
        const unsigned char* from = stream + (c.pos >> 3);
        return Lane{from, c.to, markedWindowAt(from, static_cast<std::uint64_t>(c.pos & 7))};
    };
    // The lanes are four variables, not an array, and every step is written
    // out for each: so the compiler keeps each in registers.
    static_assert(kLanes == 4, "the lanes are written out four");
    Lane l0 = startAt(at[0]);
    Lane l1 = startAt(at[1]);
    Lane l2 = startAt(at[2]);
    Lane l3 = startAt(at[3]);
    const auto each = [&](auto&& apply) {
        apply(l0, 0);
        apply(l1, 1);
        apply(l2, 2);
        apply(l3, 3);
    };
    const auto inReach = [&](const Lane& lane, int k) { return position(lane) < ends[k] && lane.to <= limits[k]; };
    // One burst of every lane: false where one of them stopped. A lane
    // whose entry is 0 stays where it is, its later look-ups find the same
    // entry, and what it stores is written over later or lies beyond the
    // output: the last entry tells.
    const auto burstAll = [&] {
        std::uint64_t e0 = 0;
        std::uint64_t e1 = 0;
        std::uint64_t e2 = 0;
        std::uint64_t e3 = 0;
#pragma GCC unroll 8
        for (int j = 0; j < kLaneLookups; ++j) {
            e0 = step(l0);
            e1 = step(l1);
            e2 = step(l2);
            e3 = step(l3);
        }
        refill(l0);
        refill(l1);
        refill(l2);
        refill(l3);
        return e0 != 0 && e1 != 0 && e2 != 0 && e3 != 0;
    };
    // As many bursts as every lane has room for run with no test of the
    // ends, then one burst of each at a time while every lane is in reach.
    for (;;) {
        long bursts = (ends[0] - position(l0)) >> 6;
        each([&](const Lane& lane, int k) {
            const long bits = (ends[k] - position(lane)) >> 6;
            const long bytes = (limits[k] - lane.to) >> 5;
            bursts = bits < bursts ? bits : bursts;
            bursts = bytes < bursts ? bytes : bursts;
        });
        if (bursts <= 0) break;
        bool ok = true;
        for (; bursts > 0 && ok; --bursts) {
            ok = burstAll();
        }
        if (!ok) break;
    }
    while (inReach(l0, 0) && inReach(l1, 1) && inReach(l2, 2) && inReach(l3, 3) && burstAll()) {
    }
    each([&](const Lane& lane, int k) { at[k] = {position(lane), lane.to}; });
}

// The burst loops, compiled out of line: each holds no call, so that it
// keeps every value in a register, and decodeWith chooses them once for a
// stream. The portable build runs on every processor.
template <int kBits, bool kWide, bool kLookups, typename Entry = EntryOf<kWide>>
struct PortableLoops {
    [[gnu::noinline]] static Cursor bursts(const unsigned char* stream, long fastend, const Entry* table, int shift,
                                           unsigned char* out, long outlimit, int* seen, std::uint32_t* hits,
                                           Cursor at) {
        return decodeBursts<kBits, kWide, kLookups>(stream, fastend, table, shift, out, outlimit, seen, hits, at);
    }
    [[gnu::noinline]] static void twoBursts(const unsigned char* stream, const Entry* table, int shift, long enda,
                                            long endb, unsigned char* outa, unsigned char* outb, long outlimit,
                                            std::uint32_t* hits, int* seen, Cursor& a, Cursor& b) {
        decodeTwoBursts<kBits, kWide, kLookups>(stream, table, shift, enda, endb, outa, outb, outlimit, hits, seen,
                                                a, b);
    }
    [[gnu::noinline]] static void laneBursts(const unsigned char* stream, InflateWork& work, int shift,
                                             const long* ends, unsigned char* const* limits, int* seen, Cursor* at) {
        decodeLaneBursts<kBits, kWide, kLookups>(stream, work, shift, ends, limits, seen, at);
    }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SORNEL_BMI2_LOOPS 1

// The same loops for processors with BMI2 (and BMI1, which every one of
// them has), for wide entries. Their shifts take the count from any register
// and write a register other than their source: a look-up's shift by the
// bits of its entry needs no copy of the entry into CL, so the lanes no
// longer take turns at that one register, and the index, the window shifted
// by the table's width in a register, needs no copy of the window either.
// That shift by a register count is no longer on the chain of look-ups than
// one by a constant count: one build serves every table width. The loops of
// narrow entries stay portable: two counts and a store a look-up bound them
// more than their instructions do, and they gain no time.
template <bool kWide, bool kLookups, typename Entry = EntryOf<kWide>>
struct Bmi2Loops {
    [[gnu::noinline, gnu::target("bmi,bmi2")]] static Cursor bursts(const unsigned char* stream, long fastend,
                                                                    const Entry* table, int shift, unsigned char* out,
                                                                    long outlimit, int* seen, std::uint32_t* hits,
                                                                    Cursor at) {
        return decodeBursts<0, kWide, kLookups>(stream, fastend, table, shift, out, outlimit, seen, hits, at);
    }
    [[gnu::noinline, gnu::target("bmi,bmi2")]] static void twoBursts(const unsigned char* stream, const Entry* table,
                                                                     int shift, long enda, long endb,
                                                                     unsigned char* outa, unsigned char* outb,
                                                                     long outlimit, std::uint32_t* hits, int* seen,
                                                                     Cursor& a, Cursor& b) {
        decodeTwoBursts<0, kWide, kLookups>(stream, table, shift, enda, endb, outa, outb, outlimit, hits, seen, a, b);
    }
    [[gnu::noinline, gnu::target("bmi,bmi2")]] static void laneBursts(const unsigned char* stream, InflateWork& work,
                                                                      int shift, const long* ends,
                                                                      unsigned char* const* limits, int* seen,
                                                                      Cursor* at) {
        decodeLaneBursts<0, kWide, kLookups>(stream, work, shift, ends, limits, seen, at);
    }
};

#endif

// The places the second decoding of decodeTwoWays notes down, a table entry
// (or a code longer than the table) each. Each is a look-up of its own, one
// after the other, so more places cost every inflation; where the two
// decodings do not meet within them, the first does the rest alone, with the
// same outcome but the second's work lost. Sixteen places are enough for the
// decodings of real texts to meet; fewer let some of them miss.
constexpr int kNotedPlaces = 16;

// The greatest common divisor of the code lengths of `d`'s rows. Each step
// is a division, whose tens of cycles a table of many rows would pay for
// every row: the rows are ordered by length, so each length is taken once,
// and the search ends at 1, which two lengths in a row most often give.
int commonLength(const Data& d) {
    int g = 0;
    for (int i = 0; i < d.noofchars && g != 1; ++i) {
        if (i > 0 && d.length[i] == d.length[i - 1]) continue;
        int a = d.length[i];
        while (a != 0) {
            const int t = g % a;
            g = a;
            a = t;
        }
    }
    return g;
}

// Symbols from which clearing every count is cheaper than clearing theirs.
constexpr int kManySymbols = 32;

// Clears the look-up counts of a table of `tablebits` bits.
void clearHits(std::uint32_t* hits, int tablebits) {
    std::memset(hits, 0, static_cast<std::size_t>(1 << tablebits) * sizeof hits[0]);
}

// Clears the symbol counts that the decoding adds to: those of the table's
// symbols and of 0 (the symbol of the room an entry of fewer codes leaves),
// not all 256: its entries and its tree hold no other symbol. A table of
// many symbols clears all 256 at once, in fewer and wider stores than one
// a symbol.
void clearSeen(const Data& d, int* seen) {
    if (d.noofchars >= kManySymbols) {
        std::memset(seen, 0, kTableRows * sizeof seen[0]);
        return;
    }
    seen[0] = 0;
    for (int i = 0; i < d.noofchars; ++i) seen[d.chars[i]] = 0;
}

// The symbols of the look-ups counted in `hits` added to `seen`.
template <bool kWide, bool kLookups>
void countLookups(const Data& d, int tablebits, InflateWork& work, int* seen) {
    if constexpr (kWide) {
        countHits(d, tablebits, work, seen);
    } else if constexpr (kLookups) {
        countNarrowHits(d, tablebits, work, seen);
    }
}

// The stream decoded by one decoding from its start.
template <bool kWide, bool kLookups>
int decodeOneWay(const Data& d, const Reader<kWide, kLookups>& r, int total, unsigned char* out, int* seen,
                 InflateWork& work) {
    std::uint32_t* const hits = work.hits;
    Cursor at{0, out};
    const bool whole = decodeToEnd(r, at, out, total, seen, hits);
    countLookups<kWide, kLookups>(d, r.tablebits, work, seen);
    return whole && at.pos == r.streambits ? static_cast<int>(at.to - out) : -1;
}

// The stream decoded as two halves at once, with the result decodeStream
// would give. The second decoding starts in the middle
// of the stream, on a bit that need not begin a code; a prefix code falls
// in step within a few codes, and from the first place where the two
// decodings meet, a code that both begin, on, the second one's codes are
// the stream's. The first decoding notes nothing; the second notes down
// where its first kNotedPlaces table entries begin, and the first, once its
// bursts reach the middle, goes on code by code until it begins a code at
// one of those places. Both count what they decode into the same
// counters (the second only from its last noted place on, so from the
// meeting on both count each code once): one block of counts to clear, and
// none to add up. Where the two never meet (or anything else goes wrong in
// the second decoding), the counts hold codes that are not the stream's:
// they are cleared, the first decoding's bytes counted anew, and the first
// decodes the rest itself, exactly as decodeStream would. Text meets at
// once; near-uniform bytes, whose codes all have about one length, can keep
// the second decoding out of step.
template <bool kWide, bool kLookups>
int decodeTwoWays(const Data& d, const Reader<kWide, kLookups>& r, int total, unsigned char* out, int* seen,
                  InflateWork& work) {
    const int tablebits = r.tablebits;
    std::uint32_t* const hits = work.hits;
    unsigned char* const side = work.side;

    // The middle, on a multiple of every code length: a code of one length
    // only then starts there.
    const long common = commonLength(d);
    const long mid = r.streambits / 2 / common * common;
    long notedpos[kNotedPlaces + 1];
    int notedout[kNotedPlaces + 1];
    Cursor b{mid, side};
    bool second = true;
    // A table entry at a time where it holds whole codes within the stream,
    // else the one code: the places noted are places where codes begin,
    // and the first decoding, which goes on code by code, meets one of them
    // wherever the two are in step.
    const unsigned char* const sideend = side + kMaxBytes;
    for (int k = 0; k < kNotedPlaces && second; ++k) {
        notedpos[k] = b.pos;
        notedout[k] = static_cast<int>(b.to - side);
        second = stepEntry<kWide, kLookups, false>(r, b, sideend, nullptr, nullptr) || stepCode(r, b);
    }
    notedpos[kNotedPlaces] = b.pos;
    notedout[kNotedPlaces] = static_cast<int>(b.to - side);

    // The first decoding's bursts end at the middle at the latest: those of
    // three look-ups of the two at once, and its own (of four look-ups with
    // narrow entries).
    const long enda = mid - (lookupsPerLoad(kWide) * tablebits - 1);
    Cursor a{0, out};
    // Both at once while both are short of their ends; where one stops at a
    // code longer than the table, each takes one code alone.
    const auto inReach = [&](const Cursor& at, long end, const unsigned char* base) {
        return at.pos < end && at.to - base <= r.outlimit;
    };
    while (second && inReach(a, enda, out) && inReach(b, r.fastend, side)) {
        r.twoBursts(r.stream, r.table, r.shift, enda, r.fastend, out, side, r.outlimit, hits, seen, a, b);
        if (!inReach(a, enda, out) || !inReach(b, r.fastend, side)) break;
        if (!stepCode(r, a)) return -1;
        ++seen[a.to[-1]];
        second = stepCode(r, b);
        if (second) ++seen[b.to[-1]];
    }
    second = second && decodeToEnd(r, b, side, total, seen, hits);
    // The first decoding up to the middle, its long codes one by one.
    for (;;) {
        a = r.bursts(r.stream, enda, r.table, r.shift, out, r.outlimit, seen, hits, a);
        if (!inReach(a, enda, out)) break;
        if (!stepCode(r, a)) return -1;
        ++seen[a.to[-1]];
    }
    int meet = -1;
    for (int j = 0; second && a.pos <= notedpos[kNotedPlaces];) {
        while (notedpos[j] < a.pos) ++j;
        if (notedpos[j] == a.pos) {
            meet = j;
            break;
        }
        if (a.to == out + total || !stepCode(r, a)) break;
        ++seen[a.to[-1]];
    }

    if (meet < 0) {
        clearSeen(d, seen);
        for (const unsigned char* p = out; p < a.to; ++p) ++seen[*p];
        if constexpr (kLookups) clearHits(hits, tablebits);
        const bool whole = decodeToEnd(r, a, out, total, seen, hits) && a.pos == r.streambits;
        countLookups<kWide, kLookups>(d, tablebits, work, seen);
        return whole ? static_cast<int>(a.to - out) : -1;
    }
    // The second decoding's codes from the meeting place on, after the
    // first one's: the end of the stream and the number of codes are
    // tested as decodeStream tests them.
    const int after = static_cast<int>(b.to - side) - notedout[meet];
    const int produced = static_cast<int>(a.to - out) + after;
    if (b.pos != r.streambits || produced > total) return -1;
    for (int k = notedout[meet]; k < notedout[kNotedPlaces]; ++k) ++seen[side[k]];
    std::memcpy(a.to, side + notedout[meet], static_cast<std::size_t>(after));
    countLookups<kWide, kLookups>(d, tablebits, work, seen);
    return produced;
}

// The stream decoded as kLanes parts at once, with the result decodeStream
// would give: decodeTwoWays with more decodings. Lane 0 starts at the start,
// lane k at the k-th of kLanes equal parts (on a multiple of every code
// length), and notes down the places of its first kNotedPlaces entries as
// the second decoding of decodeTwoWays does, into its own share of the side
// bytes. Each lane decodes up to where the next one starts, then code by
// code until it meets one of the next one's places; the last lane decodes
// to the end. From the start on, as long as each lane met the next, the
// lanes' bytes are the stream's and are joined. At the first lane that did
// not meet the next (or went wrong, or ran out of its share), what is
// joined so far is the stream's: its symbols are counted anew from its
// bytes, and the rest is decoded from there by one decoding, exactly as
// decodeStream would.
template <bool kWide, bool kLookups>
int decodeLanes(const Data& d, const Reader<kWide, kLookups>& r, int total, unsigned char* out, int* seen,
                InflateWork& work) {
    const int tablebits = r.tablebits;
    std::uint32_t* const hits = work.hits;
    // Lane 0 writes to `out`, each other lane to its share of the side bytes,
    // within which its exact tests keep it.
    constexpr int share = kMaxBytes / (kLanes - 1);
    struct Lane {
        Cursor at;
        unsigned char* base;
        int room;
        Reader<kWide, kLookups> reader;
        bool sound;
        long notedpos[kNotedPlaces + 1];
        int notedout[kNotedPlaces + 1];
    };
    Lane lanes[kLanes];
    const long common = commonLength(d);
    long starts[kLanes + 1];
    for (int k = 0; k < kLanes; ++k) starts[k] = r.streambits * k / kLanes / common * common;
    starts[kLanes] = r.streambits;
    for (int k = 0; k < kLanes; ++k) {
        Lane& lane = lanes[k];
        lane.base = k == 0 ? out : work.side + (k - 1) * share;
        lane.room = k == 0 ? total : (share < total ? share : total);
        lane.reader = r;
        lane.reader.outlimit = lane.room - burstReach(kWide);
        lane.at = {starts[k], lane.base};
        lane.sound = true;
        if (k == 0) continue;
        for (int j = 0; j < kNotedPlaces && lane.sound; ++j) {
            lane.notedpos[j] = lane.at.pos;
            lane.notedout[j] = static_cast<int>(lane.at.to - lane.base);
            lane.sound = stepEntry<kWide, kLookups, false>(r, lane.at, lane.base + lane.room, nullptr, nullptr) ||
                         stepCode(r, lane.at);
        }
        lane.notedpos[kNotedPlaces] = lane.at.pos;
        lane.notedout[kNotedPlaces] = static_cast<int>(lane.at.to - lane.base);
    }
    // A lane's bursts end where the next lane starts, the last one's near
    // the end of the stream.
    long ends[kLanes];
    unsigned char* limits[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        ends[k] = starts[k + 1] - (kLaneLookups * tablebits - 1);
        limits[k] = lanes[k].base + (lanes[k].room - kLaneReach);
    }
    const auto inReach = [&](int k) { return lanes[k].at.pos < ends[k] && lanes[k].at.to <= limits[k]; };
    const auto allInReach = [&] {
        for (int k = 0; k < kLanes; ++k) {
            if (!lanes[k].sound || !inReach(k)) return false;
        }
        return true;
    };
    // Every lane at once while all are short of their ends; where one stops
    // at a code longer than the table, each takes one code alone.
    while (allInReach()) {
        Cursor at[kLanes];
        for (int k = 0; k < kLanes; ++k) at[k] = lanes[k].at;
        r.laneBursts(r.stream, work, r.shift, ends, limits, seen, at);
        for (int k = 0; k < kLanes; ++k) lanes[k].at = at[k];
        if (!allInReach()) break;
        for (int k = 0; k < kLanes && lanes[k].sound; ++k) {
            lanes[k].sound = stepCode(r, lanes[k].at);
            if (lanes[k].sound) ++seen[lanes[k].at.to[-1]];
        }
    }
    // Each lane to its end alone, and on to the next one's places: `meets[k]`
    // is the place of lane k + 1 where lane k met it, -1 where it did not.
    int meets[kLanes] = {};
    int joined = 0;
    for (; joined < kLanes && lanes[joined].sound; ++joined) {
        Lane& lane = lanes[joined];
        const Reader<kWide, kLookups>& lr = lane.reader;
        Cursor& at = lane.at;
        if (joined + 1 == kLanes) {
            lane.sound = decodeToEnd(lr, at, lane.base, lane.room, seen, hits);
            if (!lane.sound) break;
            continue;
        }
        meets[joined] = -1;
        for (;;) {
            at = lr.bursts(r.stream, ends[joined], r.table, r.shift, lane.base, lr.outlimit, seen, hits, at);
            if (!inReach(joined)) break;
            if (!stepCode(lr, at)) break;
            ++seen[at.to[-1]];
        }
        const Lane& next = lanes[joined + 1];
        for (int j = 0; next.sound && at.pos <= next.notedpos[kNotedPlaces];) {
            while (next.notedpos[j] < at.pos) ++j;
            if (next.notedpos[j] == at.pos) {
                meets[joined] = j;
                break;
            }
            if (at.to == lane.base + lane.room || !stepCode(lr, at)) break;
            ++seen[at.to[-1]];
        }
        if (meets[joined] < 0) break;
    }
    // The lanes joined in `out`, from lane 0 on, the next from where the one
    // before met it.
    Cursor at = lanes[0].at;
    int k = 1;
    for (; k < kLanes && k <= joined; ++k) {
        const Lane& lane = lanes[k];
        const int from = lane.notedout[meets[k - 1]];
        const long after = lane.at.to - (lane.base + from);
        if (at.to - out + after > total) return -1;
        for (int m = from; m < lane.notedout[kNotedPlaces]; ++m) ++seen[lane.base[m]];
        std::memcpy(at.to, lane.base + from, static_cast<std::size_t>(after));
        at = {lane.at.pos, at.to + after};
    }
    if (k == kLanes && joined == kLanes) {
        countLookups<kWide, kLookups>(d, tablebits, work, seen);
        return at.pos == r.streambits ? static_cast<int>(at.to - out) : -1;
    }
    clearSeen(d, seen);
    for (const unsigned char* p = out; p < at.to; ++p) ++seen[*p];
    if constexpr (kLookups) clearHits(hits, tablebits);
    const bool whole = decodeToEnd(r, at, out, total, seen, hits) && at.pos == r.streambits;
    countLookups<kWide, kLookups>(d, tablebits, work, seen);
    return whole ? static_cast<int>(at.to - out) : -1;
}

// Streams of at least this many bits (512 bytes) are decoded as two halves
// at once: below, starting the second decoding and joining the halves costs
// more than the second chain of look-ups saves.
constexpr long kTwoWayBits = 4L * 1024;

// Streams of at least this many bits are decoded as kLanes parts at once.
constexpr long kLaneBits = 16L * 1024;

// Streams of narrow entries of at least this many bits, and of at least
// kBytesPerEntry bytes to decode for each entry of the table, are decoded as
// kLanes parts at once too.
constexpr long kLookupLaneBits = 8L * 1024;
constexpr int kBytesPerEntry = 2;

// The decoding of one table's kind and way of counting, which decodeStream
// chooses (for narrow entries, counting the look-ups goes with four lanes).
// The one place where the rest of the decoding is chosen: the burst loops,
// for wide entries those built for BMI2 where the processor has it, else the
// portable ones of the table's width (indexed by a shift of constant count
// at the widest), and the stream decoded by one decoding, as two halves or
// as four lanes.
template <bool kWide, bool kLookups>
int decodeWith(const Data& d, const unsigned char* stream, long streambits, int tablebits, const EntryOf<kWide>* table,
               const unsigned char* tree, int total, unsigned char* out, int* seen, InflateWork& work) {
    const bool full = tablebits == kFastBits;
    // A burst's look-up k starts at most (k - 1) * tablebits bits behind its
    // load, and the last code of an entry ends at most tablebits bits behind
    // its start: bursts starting before `fastend` decode only codes that
    // start before the end, and bursts starting at most `outlimit` bytes in
    // write only within the `total` bytes.
    Reader<kWide, kLookups> r{stream,
                    streambits,
                    tablebits,
                    64 - tablebits,
                    table,
                    work.lookup,
                    tree,
                    streambits - (lookupsPerLoad(kWide) * tablebits - 1),
                    total - burstReach(kWide),
                    full ? PortableLoops<kFastBits, kWide, kLookups>::bursts
                         : PortableLoops<0, kWide, kLookups>::bursts,
                    full ? PortableLoops<kFastBits, kWide, kLookups>::twoBursts
                         : PortableLoops<0, kWide, kLookups>::twoBursts,
                    full ? PortableLoops<kFastBits, kWide, kLookups>::laneBursts
                         : PortableLoops<0, kWide, kLookups>::laneBursts};
#ifdef SORNEL_BMI2_LOOPS
    if constexpr (kWide) {
        if (extensionsInUse().bmi2) {
            r.bursts = Bmi2Loops<kWide, kLookups>::bursts;
            r.twoBursts = Bmi2Loops<kWide, kLookups>::twoBursts;
            r.laneBursts = Bmi2Loops<kWide, kLookups>::laneBursts;
        }
    }
#endif
    clearSeen(d, seen);
    // The look-ups are counted into a table that countHits leaves clear; it
    // is cleared here only where an inflation that stopped short of
    // countHits, or memory of unknown content, may have left counts in it.
    if constexpr (kLookups) {
        if (!work.hitsclear) clearHits(work.hits, kFastBits);
        work.hitsclear = false;
    }
    // Wide entries are decoded in four lanes from kLaneBits on; narrow ones
    // whose look-ups are counted always (decodeStream chose so), the others
    // as two halves or by one decoding.
    if (kWide ? streambits >= kLaneBits : kLookups) return decodeLanes(d, r, total, out, seen, work);
    return streambits >= kTwoWayBits ? decodeTwoWays(d, r, total, out, seen, work)
                                     : decodeOneWay(d, r, total, out, seen, work);
}

}  // namespace

int decodeStream(const Data& d, const unsigned char* stream, long streambits, DecodeTables tables,
                 const unsigned char* tree, int total, unsigned char* out, int* seen, InflateWork& work) {
    if (tables.wide) {
        return decodeWith<true, true>(d, stream, streambits, tables.bits, work.entries.wide, tree, total, out, seen,
                                      work);
    }
    // Narrow entries are decoded in four lanes, which count their look-ups,
    // from kLaneBits, and from kLookupLaneBits where the bytes to decode are
    // many for the entries of the table: the lanes' loop is bound by its
    // instructions, of which counting the look-ups takes fewer, but turning
    // the counts into symbol counts takes a step for each entry. Fewer
    // decodings count the symbols as they decode them: two chains of
    // look-ups bound their loop rather than its instructions.
    if (streambits >= kLaneBits || (streambits >= kLookupLaneBits && total >= kBytesPerEntry << tables.bits)) {
        return decodeWith<false, true>(d, stream, streambits, tables.bits, work.entries.narrow, tree, total, out,
                                       seen, work);
    }
    return decodeWith<false, false>(d, stream, streambits, tables.bits, work.entries.narrow, tree, total, out, seen,
                                    work);
}

}  // namespace sornel
