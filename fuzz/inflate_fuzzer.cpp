// SPDX-License-Identifier: BSD-2-Clause
// Inflation of arbitrary bytes through the library's call, with buffers of
// exactly the sizes it is given: it never crashes, reads and writes nothing
// beyond them, agrees with the reference decoder of the tests (which shares
// no code with it) and with the program's in-memory inflation through the
// portable decoding loops, and what it decodes compresses and inflates back
// to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "data.h"
#include "extensions.h"
#include "fuzz_check.h"
#include "reference_coder.h"
#include "sornel.h"

using sornel::Data;
using sornel::kMaxBytes;
using sornel::kMaxCompressedSize;
using sornel::Outcome;

namespace {

// One context for every input, as a program would keep one: no input may
// leave anything behind that changes the next one's result.
sornel_context* context() {
    static sornel_context* const ctx = sornel_create();
    FUZZ_CHECK(ctx != nullptr);
    return ctx;
}

std::unique_ptr<unsigned char[]> block(std::size_t size) { return std::unique_ptr<unsigned char[]>(new unsigned char[size]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sornel_context* const ctx = context();
    // `data` is exactly `size` bytes. Room for the largest result first.
    std::unique_ptr<unsigned char[]> out = block(SORNEL_MAX_INPUT);
    std::size_t outsize = 1;
    const sornel_status status = sornel_inflate(ctx, data, size, out.get(), SORNEL_MAX_INPUT, &outsize);
    FUZZ_CHECK(status == SORNEL_OK || status == SORNEL_NOT_VALID);
    // The reference's outcome and bytes.
    const sornel_reference::Result reference = sornel_reference::inflate(data, size, SORNEL_MAX_INPUT);
    FUZZ_CHECK((reference.status == sornel_reference::Status::ok) == (status == SORNEL_OK));
    if (status == SORNEL_OK) {
        FUZZ_CHECK(reference.bytes.size() == outsize);
        FUZZ_CHECK(outsize == 0 || std::memcmp(reference.bytes.data(), out.get(), outsize) == 0);
    }

    // The program's way: the record's own inflation, of at most as many
    // bytes as the program reads, one beyond the largest file. It runs the
    // portable decoding loops, so that where the library's call ran those
    // built for the processor, both are held to the reference.
    constexpr int kMaxRead = kMaxCompressedSize + 1;
    const int filesize = size > static_cast<std::size_t>(kMaxRead) ? kMaxRead : static_cast<int>(size);
    std::unique_ptr<unsigned char[]> program = block(kMaxBytes);
    int programsize = -1;
    const auto d = std::make_unique<Data>();
    const sornel::Extensions offered = sornel::extensionsInUse();
    sornel::chooseExtensions({false, false, false});
    const Outcome outcome = d->inflateBytes(data, filesize, program.get(), &programsize);
    sornel::chooseExtensions(offered);
    FUZZ_CHECK((outcome == Outcome::done) == (status == SORNEL_OK));
    if (status != SORNEL_OK) {
        FUZZ_CHECK(outsize == 0);
        return 0;
    }
    FUZZ_CHECK(outsize <= SORNEL_MAX_INPUT && static_cast<int>(outsize) == programsize);
    FUZZ_CHECK(std::memcmp(out.get(), program.get(), outsize) == 0);
    // Every decoded byte is a symbol, and no symbol is 0.
    FUZZ_CHECK(std::memchr(out.get(), 0, outsize) == nullptr);

    // Room for exactly the result suffices, and one byte less does not.
    std::unique_ptr<unsigned char[]> exact = block(outsize);
    std::size_t exactsize = 0;
    FUZZ_CHECK(sornel_inflate(ctx, data, size, exact.get(), outsize, &exactsize) == SORNEL_OK);
    FUZZ_CHECK(exactsize == outsize && std::memcmp(exact.get(), out.get(), outsize) == 0);
    if (outsize > 0) {
        std::unique_ptr<unsigned char[]> less = block(outsize - 1);
        std::size_t lesssize = 1;
        FUZZ_CHECK(sornel_inflate(ctx, data, size, less.get(), outsize - 1, &lesssize) == SORNEL_DST_TOO_SMALL);
        FUZZ_CHECK(lesssize == 0);
    }

    // The decoded bytes make a round trip of their own, from a block of
    // exactly their size into one of exactly the bound's.
    const std::size_t bound = sornel_compress_bound(outsize);
    std::unique_ptr<unsigned char[]> file = block(bound);
    std::size_t compressedsize = 0;
    const sornel_status packed = sornel_compress(ctx, exact.get(), outsize, file.get(), bound, &compressedsize);
    FUZZ_CHECK(packed == SORNEL_OK || packed == SORNEL_TOO_LARGE);
    if (packed != SORNEL_OK) return 0;
    FUZZ_CHECK(compressedsize <= bound);
    std::unique_ptr<unsigned char[]> again = block(outsize);
    std::size_t againsize = 0;
    FUZZ_CHECK(sornel_inflate(ctx, file.get(), compressedsize, again.get(), outsize, &againsize) == SORNEL_OK);
    FUZZ_CHECK(againsize == outsize && std::memcmp(again.get(), out.get(), outsize) == 0);
    return 0;
}
