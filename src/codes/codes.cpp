// Code assignment: threshold-halving splits of the sorted table, then the
// shorter codes dealt to the more probable rows.
#include <cassert>
#include <cstring>

#include "../data.h"

namespace {

void appendBit(std::int16_t* code, std::int16_t& length, std::int16_t bit) {
    assert(length < kMaxCodeBits);
    code[length] = bit;
    ++length;
}

}  // namespace

void Data::genCodes() {
    if (noofchars == 0) return;

    // Group g of a pass is rows index1[g] to index1[g + 1] - 1; index2 collects
    // the boundaries for the next pass.
    std::int16_t index1[kTableRows] = {};
    std::int16_t index2[kTableRows] = {};
    index1[1] = noofchars;
    index2[1] = noofchars;
    int groups = 1;
    float temp = 0.5f;  // one threshold for every group of a pass

    // With counts adding up to at most kMaxBytes, every probability is above
    // 2^-15, so the fifteenth pass cuts every group left: no code is longer
    // than kMaxCodeBits and the pass limit never stops a sound table.
    for (int pass = 0; groups != noofchars && pass < kMaxCodeBits; ++pass) {
        int k = 1;
        for (int i = 0; i < groups; ++i) {
            const int a = index1[i];
            const int b = index1[i + 1];
            if (b - a == 1) {
                index2[k++] = static_cast<std::int16_t>(b);
                continue;
            }
            // The running sum is rounded to single precision after every
            // addition, exactly as the other side of the file rounds it:
            // exact sums would cut some tables elsewhere and give other codes.
            float sum = 0.0f;
            int j = a;
            while (sum < temp && j != b) {
                sum = probs[j] + sum;
                ++j;
            }
            const int x = j;
            index2[k] = static_cast<std::int16_t>(x);
            if (x < b) {
                for (j = a; j < x; ++j) appendBit(bits[j], length[j], 0);
                for (j = x; j < b; ++j) appendBit(bits[j], length[j], 1);
                ++k;
                index2[k] = static_cast<std::int16_t>(b);
            }
            ++k;
        }
        temp = temp / 2.0f;
        for (int e = 0; e < k; ++e) index1[e] = index2[e];
        groups = k - 1;
    }
    assert(groups == noofchars);

    // Length ordering: a code moves up past every code strictly longer, so
    // equal lengths keep their order; the outcome of exchanging neighbours,
    // with the moving code held aside. Entries beyond a length are 0 in
    // every row, so moving whole rows moves exactly the codes.
    for (int p = 1; p < noofchars; ++p) {
        const std::int16_t len = length[p];
        if (!(length[p - 1] > len)) continue;
        std::int16_t code[kMaxCodeBits];
        std::memcpy(code, bits[p], sizeof code);
        int q = p;
        for (; q > 0 && length[q - 1] > len; --q) {
            length[q] = length[q - 1];
            std::memcpy(bits[q], bits[q - 1], sizeof bits[q]);
        }
        length[q] = len;
        std::memcpy(bits[q], code, sizeof code);
    }
}
