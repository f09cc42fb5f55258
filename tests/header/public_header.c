/* SPDX-License-Identifier: BSD-2-Clause */
/* The public header on its own, compiled as C and as C++: every name it
 * declares is used, its macros as the constant expressions they promise. */
#include <sornel.h>

/* The bounds size buffers at compile time; the version is one number. */
static char packed[SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT)];
static char small[SORNEL_COMPRESS_BOUND(100)];
static char back[SORNEL_MAX_INPUT];
/* A size_t argument, which a C++ cast to size_t would make a useless cast. */
static char sized[SORNEL_COMPRESS_BOUND(sizeof back)];
typedef char bound_reaches_largest_file[SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT) == SORNEL_MAX_COMPRESSED ? 1 : -1];
typedef char version_is_one_number[SORNEL_VERSION_NUMBER ==
                                           SORNEL_VERSION_MAJOR * 10000 + SORNEL_VERSION_MINOR * 100 +
                                               SORNEL_VERSION_PATCH
                                       ? 1
                                       : -1];

int use_every_name(void);

int use_every_name(void) {
    sornel_context* ctx = sornel_create();
    size_t packed_size = 0;
    size_t back_size = 0;
    const char* version = sornel_version_number() == SORNEL_VERSION_NUMBER ? sornel_version_string() : SORNEL_VERSION_STRING;
    sornel_status status = sornel_compress(ctx, "abc", 3, packed, sizeof packed, &packed_size);
    if (status == SORNEL_OK) status = sornel_inflate(ctx, packed, packed_size, back, sizeof back, &back_size);
    if (status == SORNEL_ZERO_BYTE || status == SORNEL_TOO_LARGE || status == SORNEL_NOT_VALID ||
        status == SORNEL_DST_TOO_SMALL || status == SORNEL_BAD_ARGUMENT) {
        version = sornel_status_text(status);
    }
    sornel_free(ctx);
    /* The bound at run time, of a signed and of an unsigned size. */
    {
        const int signed_size = 3;
        const size_t sum = sornel_compress_bound(back_size) + SORNEL_COMPRESS_BOUND(signed_size) +
                           SORNEL_COMPRESS_BOUND(back_size) + sornel_context_size() + sornel_version_number();
        return sum > 0 && version[0] != 0 && small[0] == sized[0];
    }
}
