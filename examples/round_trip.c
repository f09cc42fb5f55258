/* SPDX-License-Identifier: BSD-2-Clause */
/* The example of the README: compresses a text file with libsornel, inflates
 * the result again, checks that the same bytes came back and writes the
 * compressed file, the same one that `sornel c` writes.
 * Usage: round_trip TEXT_FILE COMPRESSED_FILE */
#include <stdio.h>
#include <string.h>

#include <sornel.h>

/* The buffers are static: together about 130 KB, more than a small stack
 * should hold. */
static char text[SORNEL_MAX_INPUT + 1];

int main(int argc, char** argv) {
    FILE* in = argc == 3 ? fopen(argv[1], "rb") : NULL;
    if (in == NULL) {
        fprintf(stderr, "usage: round_trip TEXT_FILE COMPRESSED_FILE (an existing text file)\n");
        return 2;
    }
    /* One byte more than fits, so that a longer file is refused as too large. */
    const size_t text_size = fread(text, 1, sizeof text, in);
    const int read_failed = ferror(in);
    fclose(in);
    if (read_failed) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    static char packed[SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT)], back[SORNEL_MAX_INPUT];
    size_t packed_size, back_size;
    sornel_context* ctx = sornel_create(); /* NULL when memory is short */
    if (ctx == NULL) return 1;
    sornel_status status = sornel_compress(ctx, text, text_size, packed, sizeof packed, &packed_size);
    if (status == SORNEL_OK)
        status = sornel_inflate(ctx, packed, packed_size, back, sizeof back, &back_size);
    sornel_free(ctx);
    if (status != SORNEL_OK) {
        fprintf(stderr, "%s\n", sornel_status_text(status));
        return 1;
    }
    if (back_size != text_size || memcmp(back, text, text_size) != 0) {
        fprintf(stderr, "the inflated bytes differ from the text\n");
        return 1;
    }

    FILE* out = fopen(argv[2], "wb");
    const int written = out != NULL && fwrite(packed, 1, packed_size, out) == packed_size;
    if (out == NULL || fclose(out) != 0 || !written) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%zu bytes compressed into %zu (libsornel %s)\n", text_size, packed_size, sornel_version_string());
    return 0;
}
