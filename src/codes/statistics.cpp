// Symbol statistics: the counting read, the probabilities and their order.
#include <cassert>
#include <cstring>

#include "../data.h"

void Data::getProbs() {
    ptr = std::fopen(inputfile, "rb");
    if (ptr == nullptr) handleError(inputfile);
    writeText("\nCompressing...");

    // One byte more than fits, to tell a file that is too large.
    const int size = readAll(origdata, kMaxBytes + 1);
    if (size < 0) refuse(inputfile, kCannotBeRead);
    if (size > kMaxBytes) refuse(inputfile, kTooLarge);
    // The table has no room for byte value 0: encoding would silently stop
    // at the first one.
    if (std::memchr(origdata, 0, static_cast<std::size_t>(size)) != nullptr) refuse(inputfile, kZeroByte);
    countSymbols(origdata, size);
}

void Data::countSymbols(const unsigned char* in, int size) {
    assert(size >= 0 && size <= kMaxBytes);
    std::uint32_t counts[kTableRows] = {};
    int at = 0;
    // The one loop over every input byte: a byte load and an increment each,
    // eight bytes a turn. (A load of eight bytes costs a shift and a mask
    // more a byte.)
    for (; at + 8 <= size; at += 8) {
        for (int k = 0; k < 8; ++k) ++counts[in[at + k]];
    }
    for (; at < size; ++at) ++counts[in[at]];

    // The counting state: entry v of chars holds v once v has been read.
    for (int v = 0; v < kTableRows; ++v) {
        if (counts[v] == 0) continue;
        chars[v] = static_cast<unsigned char>(v);
        number[v] = static_cast<std::int16_t>(number[v] + static_cast<int>(counts[v]));
    }
    origsize = static_cast<std::int16_t>(origsize + size);

    int total = 0;
    for (int v = 1; v < kTableRows; ++v) total += number[v];

    // Compaction in place: row noofchars is never beyond row v.
    for (int v = 0; v < kTableRows; ++v) {
        if (chars[v] == 0) continue;
        chars[noofchars] = chars[v];
        number[noofchars] = number[v];
        probs[noofchars] = static_cast<float>(number[v]) / static_cast<float>(total);
        ++noofchars;
    }
}

void Data::formProbs() {
    for (int i = 0; i < noofchars; ++i) origsize = static_cast<std::int16_t>(origsize + number[i]);
    for (int i = 0; i < noofchars; ++i) probs[i] = static_cast<float>(number[i]) / static_cast<float>(origsize);
}

void Data::sortProbs() {
    // Row p moves up past every row of strictly smaller probability: equal
    // probabilities never pass each other, so the order is stable. This is the
    // outcome of exchanging neighbours, with the moving row held aside rather
    // than written at every step. A table already in order (the inflating
    // side's) costs one comparison a row.
    for (int p = 1; p < noofchars; ++p) {
        const float prob = probs[p];
        if (!(probs[p - 1] < prob)) continue;
        const unsigned char symbol = chars[p];
        const std::int16_t count = number[p];
        int q = p;
        for (; q > 0 && probs[q - 1] < prob; --q) {
            chars[q] = chars[q - 1];
            probs[q] = probs[q - 1];
            number[q] = number[q - 1];
        }
        chars[q] = symbol;
        probs[q] = prob;
        number[q] = count;
    }
}
