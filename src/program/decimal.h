// SPDX-License-Identifier: BSD-2-Clause
// Numbers written in decimal into the program's texts and paths, without the
// formatted output of the C library, which a run would bind and set up for a
// figure or a descriptor's number alone.
#pragma once

#include <cstring>

namespace sornel {

// Room for any long in decimal, its sign and the ending 0.
constexpr int kDecimalRoom = 21;

// Writes `value` in decimal at `to`, with a minus sign where it is negative,
// and a 0 behind it; returns the place of that 0. `to` has room for the
// digits, the sign and the 0: kDecimalRoom bytes hold those of any long.
inline char* putDecimal(char* to, long value) {
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char digits[kDecimalRoom];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *to++ = '-';
    while (count > 0) *to++ = digits[--count];
    *to = '\0';
    return to;
}

// Writes `text` and then `value` in decimal at `to` (as putDecimal); returns
// the place of the ending 0. `to` has room for the text and the number (as
// for putDecimal).
inline char* putTextAndDecimal(char* to, const char* text, long value) {
    const std::size_t length = std::strlen(text);
    std::memcpy(to, text, length);
    return putDecimal(to + length, value);
}

}  // namespace sornel
