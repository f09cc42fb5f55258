// Construction of the coder state record.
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
    // Filled in pieces: C libraries clear one large block with a string
    // instruction that takes a step for every byte, small ones with wide
    // stores.
    constexpr std::size_t kFillPiece = 1024;
    static_assert(sizeof tree % kFillPiece == 0, "the pieces fill the tree exactly");
    for (std::size_t at = 0; at < sizeof tree; at += kFillPiece) std::memset(tree + at, 1, kFillPiece);
    noofchars = 0;
    origsize = 0;
}
