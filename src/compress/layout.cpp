// SPDX-License-Identifier: BSD-2-Clause
// The compressed file in memory: the packed stream, its zero-byte table and
// the fields around them.
#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "../bytes.h"
#include "../data.h"
#include "../extensions.h"
#include "compress_work.h"
#include "zero_shuffle.h"

namespace sornel {

namespace {

void put16(unsigned char*& at, int value) {
    writeLE16(at, static_cast<std::uint16_t>(value));
    at += 2;
}

// Writes the indexes of the zero bytes among the `size` bytes `p` into
// `zeroat`, in order, and returns their number.
template <std::size_t N>
int findZeros(const unsigned char* p, int size, CheckedTable<std::uint16_t, N>& zeroat) {
    int zeros = 0;
#ifdef __SSE2__
    // Sixty-four bytes a step, their zero bytes as the bits of one mask: a
    // stream of indented text holds a zero byte every few bytes, which a
    // search call each would cost far more than the step.
    // Steps without a zero byte, the most, take one test of the least byte.
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    const auto zerobits = [&](__m128i bytes) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))));
    };
    int at = 0;
    for (; at + 64 <= size; at += 64) {
        const __m128i b0 = load(at);
        const __m128i b1 = load(at + 16);
        const __m128i b2 = load(at + 32);
        const __m128i b3 = load(at + 48);
        if (zerobits(_mm_min_epu8(_mm_min_epu8(b0, b1), _mm_min_epu8(b2, b3))) == 0) continue;
        std::uint64_t mask = zerobits(b0) | zerobits(b1) << 16 | zerobits(b2) << 32 | zerobits(b3) << 48;
        while (mask != 0) {
            zeroat[zeros++] = static_cast<std::uint16_t>(at + __builtin_ctzll(mask));
            mask &= mask - 1;
        }
    }
    for (; at < size; ++at) {
        if (p[at] == 0) zeroat[zeros++] = static_cast<std::uint16_t>(at);
    }
#else
    const unsigned char* const end = p + size;
    for (const unsigned char* z = p;
         (z = static_cast<const unsigned char*>(std::memchr(z, 0, static_cast<std::size_t>(end - z)))) != nullptr;
         ++z) {
        zeroat[zeros++] = static_cast<std::uint16_t>(z - p);
    }
#endif
    return zeros;
}

// The bytes a run of the payload is copied in at a time, and the bytes of
// the pieces copied for every run.
constexpr int kCopyPiece = 16;
constexpr int kShortRun = 4 * kCopyPiece;

// Streams with at least one zero byte for every this many bytes are
// shuffled out rather than copied run by run.
constexpr int kZeroSpacing = 32;

// Copies the `count` bytes at `from` to `to`. Where kShortRun bytes end
// before `limit`, they are copied whatever the run's length, in pieces of
// kCopyPiece bytes, and only a longer run copies the rest by a call: the
// runs between the zero bytes of indented text are a few bytes to a few
// dozen, and a loop or a branch on each one's length would be mispredicted
// run after run. The bytes copied past the run are in the place of the next
// runs, which are copied after it.
void copyRun(unsigned char* to, const unsigned char* from, int count, const unsigned char* limit) {
    if (limit - to >= kShortRun) {
        for (int k = 0; k < kShortRun; k += kCopyPiece) std::memcpy(to + k, from + k, kCopyPiece);
        if (count > kShortRun) std::memcpy(to + kShortRun, from + kShortRun, static_cast<std::size_t>(count - kShortRun));
    } else {
        std::memcpy(to, from, static_cast<std::size_t>(count));
    }
}

// The code bits packed so far that are not stored yet. The latest
// `pending` bits sit in the lowest bits of `acc`, the earliest highest; the
// bits above them are stored already and drop out as later codes shift in.
// Appending a code thus shifts by its own length, read from its table
// straight into the shift count. A store writes the pending bits out in one
// 8-byte store; the pointer moves on by the whole bytes among them, and the
// byte that is only partly filled (at most 7 bits) is stored again by the
// next store.
struct PendingBits {
    std::uint64_t acc = 0;
    unsigned pending = 0;
    unsigned char* put;

    void append(std::uint64_t bits, unsigned n) {
        acc = (acc << n) | bits;
        pending += n;
    }
    void store() {
        // The pending bits shifted to the top by 64 - pending, which the
        // mask makes 0 where no bit is pending: then the word stored is
        // not 0, but the pointer stays, and the next store writes the same
        // 8 bytes again.
        writeBE64(put, acc << (-pending & 63));
        put += pending >> 3;
        pending &= 7;
    }
    // The last store, whose byte of at most 7 pending bits is padded with 0
    // bits, and 0 where no bit is pending. Shifted in two steps: a shift by
    // 64 is undefined.
    void storeLast() { writeBE64(put, acc << 1 << (63 - pending)); }
};

// The most bits a group appends at once: with at most 7 pending bits before
// it, they make at most 63, which the accumulator holds and one store
// writes.
constexpr unsigned kGroupBits = 64 - 8;

// A code, or codes joined, in the lowest `n` bits of `bits`, first bit
// highest.
struct Joined {
    std::uint64_t bits;
    unsigned n;
};

// The code of one input byte, from the tables of every byte value.
struct ByteCodes {
    const std::uint64_t* code;
    const std::uint32_t* codelength;
    static constexpr int kBytes = 1;
    [[gnu::always_inline]] Joined operator()(const unsigned char* from) const {
        return {code[from[0]], codelength[from[0]]};
    }
};

// The joined codes of two input bytes, from the tables of every pair that
// occurs, indexed by the two bytes as a 16-bit little-endian number.
template <class Pairs, class PairLengths>
struct PairCodes {
    const Pairs& pairs;
    const PairLengths& pairlength;
    static constexpr int kBytes = 2;
    [[gnu::always_inline]] Joined operator()(const unsigned char* from) const {
        const unsigned index = readLE16(from);
        return {pairs[index], pairlength[index]};
    }
};

// The first half of `bytes` bytes taken `step` at a time: half of them,
// rounded up to whole steps (of three bytes taken one at a time, one).
constexpr int frontBytes(int bytes, int step) { return (bytes / 2 + step - 1) / step * step; }

// The codes of the `kBytes` bytes at `from` joined, from `codes` (ByteCodes
// or PairCodes): the two halves are joined apart and then together, so that
// the joins of one half do not wait for the other's. Inlined whole: a call
// would cost more than the join.
template <int kBytes, class Codes>
[[gnu::always_inline]] inline Joined joinCodes(const Codes& codes, const unsigned char* from) {
    if constexpr (kBytes == Codes::kBytes) {
        return codes(from);
    } else {
        constexpr int kFront = frontBytes(kBytes, Codes::kBytes);
        const Joined front = joinCodes<kFront>(codes, from);
        const Joined back = joinCodes<kBytes - kFront>(codes, from + kFront);
        return {front.bits << back.n | back.bits, front.n + back.n};
    }
}

// Packs the codes of the `size` bytes `in` into `packed`, first bit highest,
// a group of kGroupBytes bytes at a time. Each half of a group is joined
// into one code, at most kGroupBits bits by the length of the longest code.
// Where the two halves together fit kGroupBits too, as all but a rare group
// of long codes do (groupBytes picks the group's size by the average code),
// the group is appended with one shift and stored once, else half by half.
// The shift and the OR that each append waits for in the accumulator thus
// come once a group, and the store too. Bytes after the last whole group
// are appended and stored one by one. Returns the end of the whole bytes:
// the last byte, padded with 0 bits, is stored too.
template <int kGroupBytes, class Codes>
unsigned char* packGroups(const unsigned char* in, int size, const Codes& codes, const ByteCodes& bytecodes,
                          unsigned char* packed) {
    PendingBits bits{0, 0, packed};
    int next = 0;
    for (; next + kGroupBytes <= size; next += kGroupBytes) {
        constexpr int kFront = frontBytes(kGroupBytes, Codes::kBytes);
        const Joined front = joinCodes<kFront>(codes, in + next);
        const Joined back = joinCodes<kGroupBytes - kFront>(codes, in + next + kFront);
        if (front.n + back.n <= kGroupBits) {
            bits.append(front.bits << back.n | back.bits, front.n + back.n);
            bits.store();
        } else {
            bits.append(front.bits, front.n);
            bits.store();
            bits.append(back.bits, back.n);
            bits.store();
        }
    }
    for (; next < size; ++next) {
        const Joined one = bytecodes(in + next);
        bits.append(one.bits, one.n);
        bits.store();
    }
    bits.storeLast();
    return bits.put;
}

// Half a group of `bytes` bytes, every code at most `longest` bits, fits
// what a group appends at once.
constexpr bool halfFits(int bytes, int longest) { return bytes / 2 * longest <= static_cast<int>(kGroupBits); }
static_assert(halfFits(8, 14) && halfFits(4, kMaxCodeBits), "half a group fits the accumulator");

// The bytes of a group: eight where the average code, of `totalbits` bits
// for `size` bytes, leaves most groups of eight room below kGroupBits; six
// where it leaves most groups of six room; else four, so that the halves of
// a group seldom go in one by one, which the processor would mispredict.
// Where the longest code has 15 bits, four, whose halves always fit.
constexpr int groupBytes(int longest, long totalbits, int size) {
    if (longest > 14) return 4;
    if (2 * totalbits <= 11L * size) return 8;  // 5.5 bits a code
    if (totalbits <= 7L * size) return 6;
    return 4;
}

// Inputs of at least kPairBytes bytes for every kPairEntries entries of the
// pairs' tables are packed a pair of codes at a time: below, writing the
// tables costs more than it saves.
constexpr long kPairBytes = 5;
constexpr long kPairEntries = 8;

// The tables of PairCodes for the `n` symbols `chars`, from the least symbol
// `lo` to the largest `hi`: for each symbol as the second of two bytes, a
// row of the pairs it ends, for every first byte from `lo` to `hi` (the
// entries of a value that is no symbol are never read). `firstcode` and
// `firstlength` hold the code and the length of every symbol, and 0 for
// the other values from `lo` to `hi`.
template <class Pairs, class PairLengths>
[[gnu::noinline]] void fillPairs(const unsigned char* chars, int n, int lo, int hi, const std::uint32_t* firstcode,
                                 const unsigned char* firstlength, const std::uint64_t* code,
                                 const std::uint32_t* codelength, Pairs& pairs, PairLengths& pairlength) {
    for (int i = 0; i < n; ++i) {
        const unsigned second = chars[i];
        const auto c = static_cast<std::uint32_t>(code[second]);
        const std::uint32_t l = codelength[second];
        const int row = static_cast<int>(second << 8);
        for (int v = lo; v <= hi; ++v) {
            pairs[row + v] = firstcode[v] << l | c;
            pairlength[row + v] = static_cast<unsigned char>(firstlength[v] + l);
        }
    }
}

// The wide filling writes whole steps of its rows, the codes kCodeStep
// entries a step and the lengths kLengthStep, from `lo` rounded down to `hi`
// rounded up: the entries around the symbols' range are never read, and a
// row of kTableRows entries holds every step.
constexpr int kCodeStep = 8;
constexpr int kLengthStep = 32;
static_assert(kTableRows % kLengthStep == 0 && kLengthStep % kCodeStep == 0, "a row holds whole steps");
constexpr int stepsFrom(int lo, int step) { return lo / step * step; }
constexpr int stepsTo(int hi, int step) { return hi / step * step + step; }

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// fillPairs in AVX2, in whole steps of 32 bytes: for inputs just large
// enough for the pairs, the filling is a large part of the compression.
template <class Pairs, class PairLengths>
[[gnu::target("avx2"), gnu::noinline]] void fillPairsWide(const unsigned char* chars, int n, int lo, int hi,
                                                          const std::uint32_t* firstcode,
                                                          const unsigned char* firstlength, const std::uint64_t* code,
                                                          const std::uint32_t* codelength, Pairs& pairs,
                                                          PairLengths& pairlength) {
    const int codefrom = stepsFrom(lo, kCodeStep);
    const int codeto = stepsTo(hi, kCodeStep);
    const int lengthfrom = stepsFrom(lo, kLengthStep);
    const int lengthto = stepsTo(hi, kLengthStep);
    for (int i = 0; i < n; ++i) {
        const unsigned second = chars[i];
        const __m256i c = _mm256_set1_epi32(static_cast<int>(code[second]));
        const __m128i l = _mm_cvtsi32_si128(static_cast<int>(codelength[second]));
        const __m256i lengths = _mm256_set1_epi8(static_cast<char>(codelength[second]));
        const int row = static_cast<int>(second << 8);
        std::uint32_t* const codes = &pairs[row];
        unsigned char* const joined = &pairlength[row];
        for (int v = codefrom; v < codeto; v += kCodeStep) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(firstcode + v));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + v), _mm256_or_si256(_mm256_sll_epi32(first, l), c));
        }
        for (int v = lengthfrom; v < lengthto; v += kLengthStep) {
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(firstlength + v));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(joined + v), _mm256_add_epi8(first, lengths));
        }
    }
}
#else
// No AVX2 is offered here: never called.
template <class Pairs, class PairLengths>
void fillPairsWide(const unsigned char* chars, int n, int lo, int hi, const std::uint32_t* firstcode,
                   const unsigned char* firstlength, const std::uint64_t* code, const std::uint32_t* codelength,
                   Pairs& pairs, PairLengths& pairlength) {
    fillPairs(chars, n, lo, hi, firstcode, firstlength, code, codelength, pairs, pairlength);
}
#endif

}  // namespace

Outcome Data::compressBytes(const unsigned char* in, int size, unsigned char* file, int* filesize) {
    CompressWork work;
    return compressBytes(in, size, file, kMaxCompressedSize, filesize, work);
}

// Kept in one piece: the packing, the places of the zero bytes and the
// fields work one after the other on the code tables and the work memory.
Outcome Data::compressBytes(const unsigned char* in, int size, unsigned char* file, int capacity, int* filesize,
                            CompressWork& work) {
    // The code of every symbol in the lowest bits of a word, and its
    // length. The entries of the byte values without a row are left
    // unwritten: no byte of the input has such a value, so clearing both
    // tables would be work of every call that nothing reads.
    std::uint64_t code[kTableRows];
    std::uint32_t codelength[kTableRows];
    long totalbits = 0;
    int longest = 0;
    int lo = kTableRows;  // the least and the largest symbol
    int hi = 0;
    for (int i = 0; i < noofchars; ++i) {
        code[chars[i]] = codevalue[i];
        codelength[chars[i]] = static_cast<std::uint32_t>(length[i]);
        totalbits += static_cast<long>(number[i]) * length[i];
        longest = length[i] > longest ? length[i] : longest;
        lo = chars[i] < lo ? chars[i] : lo;
        hi = chars[i] > hi ? chars[i] : hi;
    }
    // Byte L, the last one, is at most index kMaxBytes - 1.
    if (totalbits / 8 > kMaxBytes - 1) return Outcome::tooLarge;

    const Extensions extensions = extensionsInUse();
    unsigned char* const packed = work.packed;
    const unsigned char* end;
    const long pairentries = static_cast<long>(noofchars) * (hi - lo + 1);
    const ByteCodes bytecodes{code, codelength};
    const int group = groupBytes(longest, totalbits, size);
    if (longest <= 14 && kPairEntries * size >= kPairBytes * pairentries) {
        // The code and the length of every first byte over the wide
        // filling's steps: 0 for the values that are no symbols, whose
        // entries of `code` and `codelength` are not written.
        std::uint32_t firstcode[kTableRows];
        unsigned char firstlength[kTableRows];
        for (int v = stepsFrom(lo, kLengthStep); v < stepsTo(hi, kLengthStep); ++v) {
            firstcode[v] = 0;
            firstlength[v] = 0;
        }
        for (int i = 0; i < noofchars; ++i) {
            firstcode[chars[i]] = codevalue[i];
            firstlength[chars[i]] = static_cast<unsigned char>(length[i]);
        }
        if (extensions.avx2) {
            fillPairsWide(chars, noofchars, lo, hi, firstcode, firstlength, code, codelength, work.pairs,
                          work.pairlength);
        } else {
            fillPairs(chars, noofchars, lo, hi, firstcode, firstlength, code, codelength, work.pairs, work.pairlength);
        }
        using Pairs = decltype(work.pairs);
        using PairLengths = decltype(work.pairlength);
        const PairCodes<Pairs, PairLengths> paircodes{work.pairs, work.pairlength};
        // Groups of six are left to the single codes: an input of codes
        // that long seldom has few enough symbols for the pairs.
        end = group == 8 ? packGroups<8>(in, size, paircodes, bytecodes, packed)
                         : packGroups<4>(in, size, paircodes, bytecodes, packed);
    } else {
        end = group == 8   ? packGroups<8>(in, size, bytecodes, bytecodes, packed)
              : group == 6 ? packGroups<6>(in, size, bytecodes, bytecodes, packed)
                           : packGroups<4>(in, size, bytecodes, bytecodes, packed);
    }
    // The counts are the counts of `in`, so the whole bytes are exactly the
    // ones that the counts promise.
    assert(end - packed == totalbits / 8);
    static_cast<void>(end);

    const int last = static_cast<int>(totalbits / 8);        // L
    const int lastbits = static_cast<int>(totalbits % 8);    // k
    const int streamsize = last + 1;

    // The zero bytes of the packed stream, found in one pass: their indexes
    // give the zero-byte table, and the runs between them the payload.
    auto& zeroat = work.zeroat;
    const int zeros = findZeros(packed, streamsize, zeroat);

    // Each zero byte of the stream is a 2-byte gap instead of a payload byte.
    const int layoutsize = 2 + 3 * noofchars + 6 + 2 * zeros + (streamsize - zeros);
    if (layoutsize > capacity) return Outcome::tooSmall;

    unsigned char* at = file;
    put16(at, noofchars);
    std::memcpy(at, chars, static_cast<std::size_t>(noofchars));
    at += noofchars;
    for (int i = 0; i < noofchars; ++i) put16(at, number[i]);
    put16(at, last);
    put16(at, lastbits);
    put16(at, zeros);
    int previous = -1;  // the index before the first byte
    for (int z = 0; z < zeros; ++z) {
        put16(at, zeroat[z] - previous);
        previous = zeroat[z];
    }
    // Where the zero bytes stand close, the runs between them are short and
    // a copy each would be mispredicted run after run: the payload is
    // shuffled out of the stream instead, if the processor can.
    if (kZeroSpacing * zeros >= streamsize && extensions.shuffle) {
        at = shuffleOutZeros(packed, streamsize, at, file + layoutsize);
    } else {
        // The runs between the zero bytes, copied by copyRun; only where its
        // pieces would reach past the file is a run copied exactly. The
        // packed stream is read past its end at most into its buffer's room
        // for a longest code for every byte.
        static_assert(kPackCapacity >= kMaxBytes + kShortRun, "a piece read past the stream stays in its buffer");
        unsigned char* const fileend = file + layoutsize;
        int from = 0;
        for (int z = 0; z <= zeros; ++z) {
            const int to = z < zeros ? zeroat[z] : streamsize;
            copyRun(at, packed + from, to - from, fileend);
            at += to - from;
            from = to + 1;
        }
    }

    assert(at - file == layoutsize);
    *filesize = static_cast<int>(at - file);
    compsize = *filesize;
    return Outcome::done;
}

}  // namespace sornel
