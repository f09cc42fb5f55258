// SPDX-License-Identifier: BSD-2-Clause
// The zero bytes shuffled out of a packed stream.
#include "zero_shuffle.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SORNEL_SHUFFLE_ZEROS 1
#include <immintrin.h>
#endif

namespace sornel {

#ifdef SORNEL_SHUFFLE_ZEROS

namespace {

// For every 8-bit mask, the places of its bits of value 1, one a byte in
// rising order from the lowest byte, the bytes behind them 0: for the mask
// of the bytes of a half block to keep, the shuffle that moves them to its
// front.
struct Places {
    std::uint64_t of[256];
};

constexpr Places makePlaces() {
    Places places{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t bytes = 0;
        unsigned next = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit & 1) != 0) bytes |= std::uint64_t{bit} << (8 * next++);
        }
        places.of[mask] = bytes;
    }
    return places;
}

constexpr Places kPlaces = makePlaces();

// The bytes at a time of shuffleOutZeros: a block of two halves of eight, whose
// zero bytes are two 8-bit masks, the indexes of kPlaces.
constexpr int kBlock = 16;
// Blocks tested at once for a zero byte: a run of them without one, as in
// most of the stream of prose, is moved as it stands.
constexpr int kBlocksPerStep = 4;

[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline __m128i placesOf(unsigned lo, unsigned hi) {
    // The places of the upper half are 8 to 15 in the block.
    const __m128i upper = _mm_set_epi64x(0x0808080808080808, 0);
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPlaces.of[lo]));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPlaces.of[hi]));
    return _mm_or_si128(_mm_unpacklo_epi64(low, high), upper);
}

// One block: its bytes other than 0 stored at `kept`, which moves on by
// their number. No branch on the block's bytes: the streams of indented
// text hold zero bytes close together, in no order a processor could
// foresee.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline void shuffleBlock(__m128i bytes, unsigned char*& kept) {
    const __m128i zeros = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
    const auto keep = static_cast<unsigned>(_mm_movemask_epi8(zeros)) ^ 0xFFFF;
    const unsigned lo = keep & 0xFF;
    const unsigned hi = keep >> 8;
    // Each half's kept bytes moved to its front and stored apart, the upper
    // half's right behind the lower half's.
    const __m128i moved = _mm_shuffle_epi8(bytes, placesOf(lo, hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(kept), moved);
    kept += static_cast<std::size_t>(__builtin_popcount(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(kept), _mm_unpackhi_epi64(moved, moved));
    kept += static_cast<std::size_t>(__builtin_popcount(hi));
}

}  // namespace

// A block's stores end at most kBlock bytes behind `kept` as it was before
// the block, so blocks go on while that stays within the payload's room.
[[gnu::target("ssse3,popcnt")]] unsigned char* shuffleOutZeros(const unsigned char* stream, int size,
                                                               unsigned char* payload, unsigned char* payloadend) {
    assert(size >= 0);
    const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + at)); };
    unsigned char* kept = payload;
    int at = 0;
    for (; at + kBlocksPerStep * kBlock <= size && payloadend - kept >= kBlocksPerStep * kBlock;
         at += kBlocksPerStep * kBlock) {
        const __m128i b0 = load(at);
        const __m128i b1 = load(at + kBlock);
        const __m128i b2 = load(at + 2 * kBlock);
        const __m128i b3 = load(at + 3 * kBlock);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(b0, b1), _mm_min_epu8(b2, b3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kept), b0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + kBlock), b1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + 2 * kBlock), b2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + 3 * kBlock), b3);
            kept += kBlocksPerStep * kBlock;
            continue;
        }
        shuffleBlock(b0, kept);
        shuffleBlock(b1, kept);
        shuffleBlock(b2, kept);
        shuffleBlock(b3, kept);
    }
    for (; at + kBlock <= size && payloadend - kept >= kBlock; at += kBlock) shuffleBlock(load(at), kept);
    for (; at < size; ++at) {
        if (stream[at] != 0) *kept++ = stream[at];
    }
    assert(kept == payloadend);
    return kept;
}

#else

unsigned char* shuffleOutZeros(const unsigned char*, int, unsigned char*, unsigned char*) {
    // No shuffles are offered here, so the layout never calls it.
    __builtin_trap();
}

#endif

}  // namespace sornel
