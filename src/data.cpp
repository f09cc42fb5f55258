// Construction of the coder state record and its exchange helpers.
#include "data.h"

#include <cstring>

Data::Data() : ptr(nullptr), compsize(0) {
    inputfile[0] = compfile[0] = inflafile[0] = '\0';
    std::memset(chars, 0, sizeof chars);
    std::memset(number, 0, sizeof number);
    std::memset(bits, 0, sizeof bits);
    std::memset(length, 0, sizeof length);
    std::memset(probs, 0, sizeof probs);  // all-zero bits are 0.0f
    // Every slot starts as 1: a leaf is known by the 0 in its child slots.
    // Filled in pieces small enough for the compiler to write each one as a
    // row of wide stores; one large block goes to a string instruction that
    // takes a step for every byte.
    constexpr std::size_t kFillPiece = 256;
    static_assert(sizeof tree % kFillPiece == 0, "the pieces fill the tree exactly");
    for (std::size_t at = 0; at < sizeof tree; at += kFillPiece) std::memset(tree + at, 1, kFillPiece);
    noofchars = 0;
    origsize = 0;
    // origdata is left as it is: the counting read fills the origsize bytes
    // that anything reads.
}

void Data::swap(std::int16_t& a, std::int16_t& b) {
    const std::int16_t temp = a;
    a = b;
    b = temp;
}

void Data::swap(float& a, float& b) {
    const float temp = a;
    a = b;
    b = temp;
}

void Data::swap(unsigned char& a, unsigned char& b) {
    const unsigned char temp = a;
    a = b;
    b = temp;
}
