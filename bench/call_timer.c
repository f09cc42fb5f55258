/* SPDX-License-Identifier: BSD-2-Clause */
/* Times libsornel's calls on one input, for bench/python_bench.py to set
 * beside the Python module's time on the same bytes. The loop is in C: timed
 * from Python (through ctypes, say), every call would carry the cost of
 * crossing into C, which is what the benchmark measures.
 *
 * Usage: sornel_call_timer c|i FILE CALLS ROUNDS
 * Compresses (c) or inflates (i) the bytes of FILE CALLS times per round,
 * on one context, after one round unmeasured, and prints one line per
 * round: the nanoseconds a call took. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sornel.h"

static unsigned char input[SORNEL_MAX_COMPRESSED + 1];
static unsigned char output[SORNEL_MAX_COMPRESSED];

static double nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "c") != 0 && strcmp(argv[1], "i") != 0)) {
        fprintf(stderr, "usage: sornel_call_timer c|i FILE CALLS ROUNDS\n");
        return 2;
    }
    FILE* const file = fopen(argv[2], "rb");
    if (file == NULL) {
        perror(argv[2]);
        return 1;
    }
    const size_t size = fread(input, 1, sizeof input, file);
    fclose(file);
    const long calls = strtol(argv[3], NULL, 10);
    const long rounds = strtol(argv[4], NULL, 10);
    if (calls <= 0 || rounds <= 0) {
        fprintf(stderr, "CALLS and ROUNDS are numbers above 0\n");
        return 2;
    }
    sornel_status (*const coding)(sornel_context*, const void*, size_t, void*, size_t, size_t*) =
        argv[1][0] == 'c' ? sornel_compress : sornel_inflate;
    sornel_context* const ctx = sornel_create();
    if (ctx == NULL) return 1;
    size_t made = 0;
    for (long round = -1; round < rounds; ++round) {
        const double start = nowNs();
        for (long call = 0; call < calls; ++call) {
            if (coding(ctx, input, size, output, sizeof output, &made) != SORNEL_OK) {
                fprintf(stderr, "%s\n", sornel_status_text(coding(ctx, input, size, output, sizeof output, &made)));
                return 1;
            }
        }
        const double took = nowNs() - start;
        if (round >= 0) printf("%.1f\n", took / (double)calls);
    }
    sornel_free(ctx);
    return 0;
}
