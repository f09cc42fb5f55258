/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libsornel: compresses small texts into Sornel's compressed format and
 * inflates them back, in memory. The files are byte for byte those that the
 * `sornel` program writes and reads.
 *
 * Inputs hold at most SORNEL_MAX_INPUT bytes and no byte of value 0. The
 * format has no magic number and no checksum: a damaged file that keeps its
 * layout inflates to other bytes without an error.
 *
 * Thread use: a context holds all the work memory of one call and nothing
 * else. Calls on different contexts run in parallel from any number of
 * threads; one context serves one call at a time. Two threads calling on
 * one context at the same time is undefined behaviour: the calls overwrite
 * each other's work memory, corrupt it and may crash or write outside the
 * caller's buffers; the library does not detect it. The bytes a call reads
 * must not change while it runs (another thread writing them, a shared
 * mapping that another process writes): compression reads its input twice,
 * once to count its bytes and once to code them, and a changed input gives a
 * file that does not inflate. Copy such bytes first. The library keeps no
 * global state, never prints, never ends the process, handles no signal
 * and touches no file: it calls nothing of the system but memory
 * functions, malloc and free.
 */
#ifndef SORNEL_H
#define SORNEL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every public name carries this mark; everything else the library holds
 * stays hidden from the programs that link it. */
#if defined(SORNEL_BUILDING_LIBRARY) && defined(__GNUC__)
#define SORNEL_API __attribute__((visibility("default")))
#else
#define SORNEL_API
#endif

/* --- version ------------------------------------------------------------ */

#define SORNEL_VERSION_MAJOR 1
#define SORNEL_VERSION_MINOR 0
#define SORNEL_VERSION_PATCH 0
/* The three as one number: 10000 for 1.0.0, 10203 for 1.2.3. */
#define SORNEL_VERSION_NUMBER \
    (SORNEL_VERSION_MAJOR * 10000 + SORNEL_VERSION_MINOR * 100 + SORNEL_VERSION_PATCH)
/* The three as text: "1.0.0". (The first helper quotes its arguments; the
 * second lets the numbers replace the names before that.) */
#define SORNEL_VERSION_QUOTE(major, minor, patch) #major "." #minor "." #patch
#define SORNEL_VERSION_EXPAND(major, minor, patch) SORNEL_VERSION_QUOTE(major, minor, patch)
#define SORNEL_VERSION_STRING SORNEL_VERSION_EXPAND(SORNEL_VERSION_MAJOR, SORNEL_VERSION_MINOR, SORNEL_VERSION_PATCH)

/* The version of the library actually linked, which may differ from the
 * header's: SORNEL_VERSION_NUMBER and SORNEL_VERSION_STRING as they were when
 * the library was built. A program compiled with one 1.x header runs with
 * every later 1.x library. */
SORNEL_API unsigned sornel_version_number(void);
SORNEL_API const char* sornel_version_string(void);

/* --- limits --------------------------------------------------------------- */

/* The largest input of a compression, and the largest result of an
 * inflation. */
#define SORNEL_MAX_INPUT 32767

/* The largest compressed file the layout allows: 255 symbols with their
 * counts, the stream fields, and every byte of the longest packed stream a
 * zero byte listed in the zero-byte table. */
#define SORNEL_MAX_COMPRESSED (2 + 3 * 255 + 6 + 2 * SORNEL_MAX_INPUT)

/* SORNEL_SIZE(x), a helper of SORNEL_COMPRESS_BOUND: `x` converted to
 * size_t, a constant expression where `x` is one. C++ gets a function
 * template in place of the C cast, so that a C++ program compiled with
 * -Wold-style-cast, or with -Wuseless-cast and a size_t argument, sees no
 * warning from this header; the values are the same. */
#if defined(__cplusplus) && __cplusplus >= 201103L
extern "C++" {
template <typename T>
constexpr size_t sornel_size(T x) {
    return static_cast<size_t>(x);
}
}
#define SORNEL_SIZE(x) sornel_size(x)
#else
#define SORNEL_SIZE(x) ((size_t)(x))
#endif

/* SORNEL_COMPRESS_BOUND(n): at least the compressed size of any input of n
 * bytes, for n from 0 to SORNEL_MAX_INPUT, as a constant expression for
 * buffers sized at compile time; 0 for larger n. `n` is evaluated more than
 * once. Every input byte takes at most 15 code bits and every byte of the
 * packed stream at most two bytes of the file. */
#define SORNEL_COMPRESS_BOUND(n)                                                              \
    (SORNEL_SIZE(n) > SORNEL_MAX_INPUT ? SORNEL_SIZE(0)                                      \
     : 8 + 3 * (SORNEL_SIZE(n) < 255 ? SORNEL_SIZE(n) : SORNEL_SIZE(255)) +                  \
           2 * (SORNEL_SIZE(n) * 15 / 8 + 1 < SORNEL_MAX_INPUT ? SORNEL_SIZE(n) * 15 / 8 + 1 \
                                                               : SORNEL_SIZE(SORNEL_MAX_INPUT)))

/* --- statuses ------------------------------------------------------------- */

/* What a call did. The values are fixed; a later version may only add new
 * ones at the end. */
typedef enum {
    SORNEL_OK = 0,
    SORNEL_ZERO_BYTE,     /* compression: the input holds a byte of value 0 */
    SORNEL_TOO_LARGE,     /* compression: more than SORNEL_MAX_INPUT bytes, or codes that do not fit */
    SORNEL_NOT_VALID,     /* inflation: not a valid compressed file */
    SORNEL_DST_TOO_SMALL, /* the result does not fit into dst_capacity bytes */
    SORNEL_BAD_ARGUMENT   /* a null context or dst_size, or a null buffer with a size above 0 */
} sornel_status;

/* One short English sentence naming `status`; a text for unknown values too.
 * The text is static: never freed, never changed. */
SORNEL_API const char* sornel_status_text(sornel_status status);

/* --- contexts ------------------------------------------------------------- */

/* All the work memory of one call, about 650 KB (sornel_context_size()).
 * A context is reused across calls: make one, use it for every call of a
 * thread, free it at the end. One context serves one call at a time: two
 * calls on it at once from two threads are undefined behaviour. */
typedef struct sornel_context sornel_context;

/* A new context, or NULL when memory is short. The only call that
 * allocates. */
SORNEL_API sornel_context* sornel_create(void);

/* Frees a context made by sornel_create. NULL is allowed and does nothing. */
SORNEL_API void sornel_free(sornel_context* ctx);

/* The bytes that sornel_create allocates for a context, the same for every
 * context. */
SORNEL_API size_t sornel_context_size(void);

/* --- compression and inflation -------------------------------------------- */

/* SORNEL_COMPRESS_BOUND(src_size) as a function: at least the compressed
 * size of any input of `src_size` bytes; 0 when `src_size` is above
 * SORNEL_MAX_INPUT, which no compression accepts. */
SORNEL_API size_t sornel_compress_bound(size_t src_size);

/* Compresses the `src_size` bytes at `src` into `dst`: the very file that the
 * sornel program writes for these bytes.
 * `dst_capacity`: the size of the buffer `dst`; sornel_compress_bound(src_size)
 * always suffices. `src` and `dst` must not overlap.
 * Reads at most `src_size` bytes of `src` and writes at most `dst_capacity`
 * bytes of `dst`. On SORNEL_OK, `*dst_size` is the compressed size. On any
 * other status, `*dst_size` is 0 and `dst` holds nothing of use:
 *   SORNEL_ZERO_BYTE     the input holds a byte of value 0;
 *   SORNEL_TOO_LARGE     `src_size` is above SORNEL_MAX_INPUT, or the codes of
 *                        the input need more than SORNEL_MAX_INPUT packed bytes
 *                        (inputs of many distinct byte values near the limit);
 *   SORNEL_DST_TOO_SMALL the compressed file is larger than `dst_capacity`;
 *   SORNEL_BAD_ARGUMENT  `ctx` or `dst_size` is NULL, or `src` (`dst`) is NULL
 *                        while `src_size` (`dst_capacity`) is above 0.
 * An empty input compresses to a file of 10 bytes. */
SORNEL_API sornel_status sornel_compress(sornel_context* ctx, const void* src, size_t src_size, void* dst,
                                         size_t dst_capacity, size_t* dst_size);

/* Inflates the compressed file of `src_size` bytes at `src` into `dst`,
 * accepting and refusing the files that the sornel program does.
 * `dst_capacity`: the size of the buffer `dst`; SORNEL_MAX_INPUT always
 * suffices, and so does the size of the original input. `src` and `dst`
 * must not overlap.
 * Reads at most `src_size` bytes of `src`: `src_size` must be the exact size
 * of the file, since a file longer than its layout (two files joined, bytes
 * appended) is refused. Writes at most `dst_capacity` bytes of `dst`.
 * On SORNEL_OK, `*dst_size` is the number of bytes inflated.
 * On any other status, `*dst_size` is 0 and `dst` holds nothing of use:
 *   SORNEL_NOT_VALID     `src` breaks the layout of a compressed file (a
 *                        field out of range, a file that ends early or goes
 *                        on behind its layout, a stream that is not whole
 *                        codes, a symbol decoded more often than its
 *                        count). The format has no checksum: damage that
 *                        keeps the layout decodes to other bytes;
 *   SORNEL_DST_TOO_SMALL the inflated bytes are more than `dst_capacity`;
 *   SORNEL_BAD_ARGUMENT  as for sornel_compress. */
SORNEL_API sornel_status sornel_inflate(sornel_context* ctx, const void* src, size_t src_size, void* dst,
                                        size_t dst_capacity, size_t* dst_size);

/* The number of bytes that the compressed file of `src_size` bytes at `src`
 * inflates to, read from its symbol table alone (the counts of its symbols,
 * added up), so that a caller can size its buffer before sornel_inflate.
 * Reads at most `src_size` bytes of `src` and needs no context.
 * On SORNEL_OK, `*size` is that number, 0 to SORNEL_MAX_INPUT: exactly what
 * sornel_inflate gives for every file that sornel_compress (or the sornel
 * program) wrote. A file made or damaged otherwise may still be refused by
 * sornel_inflate, or inflate to fewer bytes, never to more. On any other
 * status, `*size` is 0:
 *   SORNEL_NOT_VALID     the symbol table is cut short or out of range (a
 *                        symbol count above 255, a count below 1, counts
 *                        that add up to more than SORNEL_MAX_INPUT), so that
 *                        sornel_inflate refuses the file too;
 *   SORNEL_BAD_ARGUMENT  `size` is NULL, or `src` is NULL while `src_size`
 *                        is above 0. */
SORNEL_API sornel_status sornel_inflated_size(const void* src, size_t src_size, size_t* size);

#ifdef __cplusplus
}
#endif

#endif /* SORNEL_H */
