// SPDX-License-Identifier: BSD-2-Clause
// The fuzz targets' one check: it holds in every build, asserts or not, and
// a failure ends the run so that the fuzzer or the replay reports the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
