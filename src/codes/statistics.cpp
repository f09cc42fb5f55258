// Symbol statistics: the counting read, the probabilities and their order.
#include <cassert>
#include <cstring>

#include "../console.h"
#include "../data.h"

void Data::getProbs() {
    if (!openInput(inputfile)) handleError(inputfile);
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
    // sixteen bytes a turn. (A load of eight bytes costs a shift and a mask
    // more a byte.)
    constexpr int kBytesPerTurn = 16;
    for (; at + kBytesPerTurn <= size; at += kBytesPerTurn) {
        for (int k = 0; k < kBytesPerTurn; ++k) ++counts[in[at + k]];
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
    const int n = noofchars;
    // A table already in order (the inflating side's) stays as it is.
    int p = 1;
    while (p < n && !(probs[p - 1] < probs[p])) ++p;
    if (p >= n) return;

    // A merge sort of the row numbers by falling probability, which takes
    // from the left run unless the right row is strictly more probable: rows
    // of equal probability keep their order. This is the order that
    // exchanging neighbours of strictly smaller probability leads to, in
    // n log n comparisons instead of n^2.
    unsigned char order[kTableRows];
    unsigned char merged[kTableRows];
    for (int i = 0; i < n; ++i) order[i] = static_cast<unsigned char>(i);
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            const int mid = lo + width < n ? lo + width : n;
            const int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int a = lo;
            int b = mid;
            int to = lo;
            while (a < mid && b < hi) merged[to++] = probs[order[a]] < probs[order[b]] ? order[b++] : order[a++];
            while (a < mid) merged[to++] = order[a++];
            while (b < hi) merged[to++] = order[b++];
        }
        std::memcpy(order, merged, static_cast<std::size_t>(n));
    }

    unsigned char oldchars[kTableRows];
    std::int16_t oldnumber[kTableRows];
    float oldprobs[kTableRows];
    std::memcpy(oldchars, chars, static_cast<std::size_t>(n) * sizeof chars[0]);
    std::memcpy(oldnumber, number, static_cast<std::size_t>(n) * sizeof number[0]);
    std::memcpy(oldprobs, probs, static_cast<std::size_t>(n) * sizeof probs[0]);
    for (int i = 0; i < n; ++i) {
        chars[i] = oldchars[order[i]];
        number[i] = oldnumber[order[i]];
        probs[i] = oldprobs[order[i]];
    }
}
