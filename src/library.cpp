// SPDX-License-Identifier: BSD-2-Clause
// The C interface of libsornel: contexts, and compression and inflation of
// caller's buffers through the same steps the program runs.
#include "sornel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "bytes.h"
#include "capacities.h"
#include "compress/compress_work.h"
#include "data.h"
#include "inflate/inflate_work.h"

using sornel::CompressWork;
using sornel::Data;
using sornel::InflateWork;
using sornel::kMaxBytes;
using sornel::kMaxCompressedSize;
using sornel::kMaxSymbols;
using sornel::readLE16;
using sornel::Outcome;

static_assert(SORNEL_MAX_INPUT == kMaxBytes, "the public limit is the record's");
static_assert(SORNEL_MAX_COMPRESSED == kMaxCompressedSize, "the public bound is the layout's");
static_assert(SORNEL_COMPRESS_BOUND(SORNEL_MAX_INPUT) == SORNEL_MAX_COMPRESSED, "the bound reaches the largest file");

// The bytes at the start of an inflation's work memory that hold its look-up
// counts and their mark, in whole cache lines: the compression's memory
// beside them then lies across cache lines as it would without them.
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kInflateCountsSize =
    (offsetof(InflateWork, hitsclear) + sizeof(bool) + kCacheLine - 1) / kCacheLine * kCacheLine;

// Everything a call needs beyond a few kilobytes of stack. A compression and
// an inflation never run at once on one context, so their work memory is
// shared, all but the inflation's look-up counts: an inflation finds them
// clear as the last one left them, whatever compressions ran in between,
// and needs not clear them first.
struct sornel_context {
    Data record;
    union Work {
        InflateWork inflate;
        struct BesideCounts {
            unsigned char counts[kInflateCountsSize];
            CompressWork compress;
        } beside;
    } work;
};

namespace {

// Bytes of a compressed file the layout allows at most, and one more, so
// that a longer file is still seen to be longer.
constexpr std::size_t kFileReadLimit = static_cast<std::size_t>(kMaxCompressedSize) + 1;

int clampedSize(std::size_t size, std::size_t limit) {
    return static_cast<int>(size < limit ? size : limit);
}

// The record as construction leaves it: every call starts from it, as every
// run of the program does. Data holds nothing to destroy.
Data& freshRecord(sornel_context* ctx) { return *new (&ctx->record) Data; }

sornel_status statusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::done: return SORNEL_OK;
        case Outcome::notValid: return SORNEL_NOT_VALID;
        case Outcome::tooLarge: return SORNEL_TOO_LARGE;
        case Outcome::tooSmall: return SORNEL_DST_TOO_SMALL;
    }
    return SORNEL_NOT_VALID;
}

// The null pointers no call accepts. Sets `*dst_size` to 0 first, so that
// every way out but success leaves it 0.
bool argumentsAreSound(const sornel_context* ctx, const void* src, std::size_t src_size, const void* dst,
                       std::size_t dst_capacity, std::size_t* dst_size) {
    if (dst_size == nullptr) return false;
    *dst_size = 0;
    return ctx != nullptr && (src != nullptr || src_size == 0) && (dst != nullptr || dst_capacity == 0);
}

}  // namespace

extern "C" {

unsigned sornel_version_number(void) { return SORNEL_VERSION_NUMBER; }

const char* sornel_version_string(void) { return SORNEL_VERSION_STRING; }

const char* sornel_status_text(sornel_status status) {
    switch (status) {
        case SORNEL_OK: return "Success.";
        case SORNEL_ZERO_BYTE: return "The input contains a byte of value 0 and cannot be compressed.";
        case SORNEL_TOO_LARGE: return "The input is too large to compress.";
        case SORNEL_NOT_VALID: return "The input is not a valid compressed file.";
        case SORNEL_DST_TOO_SMALL: return "The result does not fit into the destination buffer.";
        case SORNEL_BAD_ARGUMENT: return "An argument is a null pointer where a buffer or context is needed.";
    }
    return "Unknown status.";
}

sornel_context* sornel_create(void) {
    // malloc rather than operator new: the library then needs nothing of the
    // C++ runtime, and a C program links it with a C compiler.
    void* memory = std::malloc(sizeof(sornel_context));
    if (memory == nullptr) return nullptr;
    auto* ctx = new (memory) sornel_context;
    ctx->work.inflate.hitsclear = false;
    return ctx;
}

// Nothing in a context needs destroying: its memory is simply given back.
static_assert(std::is_trivially_destructible<sornel_context>::value, "a context is freed without a destructor");

void sornel_free(sornel_context* ctx) { std::free(ctx); }

std::size_t sornel_context_size(void) { return sizeof(sornel_context); }

std::size_t sornel_compress_bound(std::size_t src_size) { return SORNEL_COMPRESS_BOUND(src_size); }

sornel_status sornel_compress(sornel_context* ctx, const void* src, std::size_t src_size, void* dst,
                              std::size_t dst_capacity, std::size_t* dst_size) {
    if (!argumentsAreSound(ctx, src, src_size, dst, dst_capacity, dst_size)) return SORNEL_BAD_ARGUMENT;
    // The program's order: an input over the limit is too large whatever it
    // holds.
    if (src_size > static_cast<std::size_t>(kMaxBytes)) return SORNEL_TOO_LARGE;
    const auto* in = static_cast<const unsigned char*>(src);
    const int size = static_cast<int>(src_size);
    Data& d = freshRecord(ctx);
    // The counting finds the bytes of value 0, so no pass of its own looks.
    if (d.countSymbols(in, size) != 0) return SORNEL_ZERO_BYTE;
    d.sortProbs();
    // The packing uses the codes as numbers: no row of bits is spelled out.
    d.assignCodes();
    int filesize = 0;
    const Outcome outcome = d.compressBytes(in, size, static_cast<unsigned char*>(dst),
                                            clampedSize(dst_capacity, static_cast<std::size_t>(kMaxCompressedSize)),
                                            &filesize, ctx->work.beside.compress);
    if (outcome == Outcome::done) *dst_size = static_cast<std::size_t>(filesize);
    return statusOf(outcome);
}

sornel_status sornel_inflate(sornel_context* ctx, const void* src, std::size_t src_size, void* dst,
                             std::size_t dst_capacity, std::size_t* dst_size) {
    if (!argumentsAreSound(ctx, src, src_size, dst, dst_capacity, dst_size)) return SORNEL_BAD_ARGUMENT;
    int outsize = 0;
    // The record as construction for an inflation leaves it, its table's
    // rows not cleared.
    Data& d = *new (&ctx->record) Data(Data::ForInflation{});
    const Outcome outcome = d.inflateBytes(
        static_cast<const unsigned char*>(src), clampedSize(src_size, kFileReadLimit), static_cast<unsigned char*>(dst),
        clampedSize(dst_capacity, static_cast<std::size_t>(kMaxBytes)), &outsize, ctx->work.inflate);
    if (outcome == Outcome::done) *dst_size = static_cast<std::size_t>(outsize);
    return statusOf(outcome);
}

sornel_status sornel_inflated_size(const void* src, std::size_t src_size, std::size_t* size) {
    if (size == nullptr) return SORNEL_BAD_ARGUMENT;
    *size = 0;
    if (src == nullptr && src_size > 0) return SORNEL_BAD_ARGUMENT;
    const auto* file = static_cast<const unsigned char*>(src);
    // The symbol count, then as many symbols and as many counts: the layout
    // the inflation reads first, with the same limits.
    if (src_size < 2) return SORNEL_NOT_VALID;
    const int n = static_cast<std::int16_t>(readLE16(file));
    if (n < 0 || n > kMaxSymbols || src_size < 2 + 3 * static_cast<std::size_t>(n)) return SORNEL_NOT_VALID;
    const unsigned char* const counts = file + 2 + n;
    long total = 0;
    for (int i = 0; i < n; ++i) {
        const auto count = static_cast<std::int16_t>(readLE16(counts + 2 * i));
        if (count < 1) return SORNEL_NOT_VALID;
        total += count;
    }
    if (total > kMaxBytes) return SORNEL_NOT_VALID;
    *size = static_cast<std::size_t>(total);
    return SORNEL_OK;
}

}  // extern "C"
