// SPDX-License-Identifier: BSD-2-Clause
// The decoding tree: the codes laid out as a heap-numbered flat array.
#include <cassert>

#include "../data.h"

namespace sornel {

void Data::createTree(int fromrow) {
    assert(fromrow >= 0);
    for (int i = fromrow; i < noofchars; ++i) {
        const int len = length[i];
        // The empty code of a one-symbol table has 0 in entry 0 and is laid
        // out as the one-bit code 0.
        const int laid = len == 0 ? 1 : len;
        int k = 1;
        for (int j = 0; j < laid; ++j) {
            tree[k] = 1;  // an inner slot on the code's path
            k = 2 * k + bits[i][j];
        }
        assert(2 * k + 1 < kTreeSlots);
        tree[k] = chars[i];
        tree[2 * k] = 0;
        tree[2 * k + 1] = 0;
    }
}

}  // namespace sornel
