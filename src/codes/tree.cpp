// The decoding tree: the codes laid out as a heap-numbered flat array.
#include <cassert>

#include "../data.h"

void Data::createTree() {
    for (int i = 0; i < noofchars; ++i) {
        const int len = length[i];
        int k = 1;
        for (int j = 0; j < len - 1; ++j) k = 2 * k + bits[i][j];
        // The empty code of a one-symbol table has 0 in entry 0 and is laid
        // out as the one-bit code 0.
        const int last = bits[i][len == 0 ? 0 : len - 1];
        const int n = 2 * k + last;
        assert(2 * n + 1 < kTreeSlots);
        tree[n] = chars[i];
        tree[2 * n] = 0;
        tree[2 * n + 1] = 0;
    }
}
