// SPDX-License-Identifier: BSD-2-Clause
// Byte order, in one place: the compressed file's 16-bit little-endian
// fields, the packed stream's 64-bit words, first byte highest, and the
// decoded symbols stored as one word, first symbol lowest.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SORNEL_LITTLE_ENDIAN 1
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define SORNEL_BIG_ENDIAN 1
#endif

namespace sornel {

// The 16-bit little-endian field at `at`.
inline std::uint16_t readLE16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// Writes `value` at `at`, lower byte first: one 16-bit store on a
// little-endian machine.
inline void writeLE16(unsigned char* at, std::uint16_t value) {
#ifdef SORNEL_LITTLE_ENDIAN
    std::memcpy(at, &value, sizeof value);
#else
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
#endif
}

// The eight bytes at `at` as one word, the first byte highest: one load and,
// on a little-endian machine, one byte swap.
inline std::uint64_t readBE64(const unsigned char* at) {
    std::uint64_t word;
#if defined(SORNEL_LITTLE_ENDIAN)
    std::memcpy(&word, at, sizeof word);
    word = __builtin_bswap64(word);
#elif defined(SORNEL_BIG_ENDIAN)
    std::memcpy(&word, at, sizeof word);
#else
    word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | at[i];
#endif
    return word;
}

// Stores `word` at `at`, lowest byte first: one store on a little-endian
// machine.
inline void writeLE64(unsigned char* at, std::uint64_t word) {
#if defined(SORNEL_LITTLE_ENDIAN)
    std::memcpy(at, &word, sizeof word);
#elif defined(SORNEL_BIG_ENDIAN)
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, sizeof word);
#else
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(word >> (8 * i));
#endif
}

// Stores `word` at `at`, first byte highest: one store and, on a
// little-endian machine, one byte swap.
inline void writeBE64(unsigned char* at, std::uint64_t word) {
#if defined(SORNEL_LITTLE_ENDIAN)
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, sizeof word);
#elif defined(SORNEL_BIG_ENDIAN)
    std::memcpy(at, &word, sizeof word);
#else
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(word >> (56 - 8 * i));
#endif
}

}  // namespace sornel
