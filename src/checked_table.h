// SPDX-License-Identifier: BSD-2-Clause
// A table of fixed size whose every index is checked in the checking builds
// (the sanitizers' and the fuzzers', with SORNEL_CHECK_TABLES, and any build
// that keeps its asserts). The tables of a work memory lie side by side in
// one struct, so an index past the end of one lands in the next, where the
// address sanitizer sees no fault; the check traps there instead. Elsewhere
// it is a plain array.
#pragma once

#include <cstddef>

namespace sornel {

template <class T, std::size_t N>
struct CheckedTable {
    T entries[N];

    template <class Index>
    T& operator[](Index i) {
        check(static_cast<long long>(i));
        return entries[i];
    }
    template <class Index>
    const T& operator[](Index i) const {
        check(static_cast<long long>(i));
        return entries[i];
    }

    static void check(long long i) {
#if defined(SORNEL_CHECK_TABLES) || !defined(NDEBUG)
        if (i < 0 || i >= static_cast<long long>(N)) __builtin_trap();
#else
        static_cast<void>(i);
#endif
    }
};

}  // namespace sornel
