// SPDX-License-Identifier: BSD-2-Clause
// Round trip of arbitrary text: any input of at most kMaxBytes bytes without
// a byte 0 whose packed stream fits comes back byte for byte, and compressing
// it twice gives the same compressed file, in the plain instructions and in
// those the processor offers beyond them. The library's call gives that file
// too, into a buffer of exactly its size, and refuses what the record does;
// the reference coder of the tests (which shares no code with either) writes
// the same file, refuses the same inputs and inflates the file back.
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

// Compresses `size` bytes of `in` on a fresh record into `file`.
Outcome compressFresh(const unsigned char* in, int size, unsigned char* file, int* filesize) {
    const auto d = std::make_unique<Data>();
    d->countSymbols(in, size);
    d->sortProbs();
    d->genCodes();
    const Outcome outcome = d->compressBytes(in, size, file, filesize);
    if (outcome == Outcome::done) FUZZ_CHECK(d->compsize == *filesize);
    return outcome;
}

// The library's compression of `size` bytes of `data` into a block of
// exactly `capacity` bytes; the size is 0 unless the status is SORNEL_OK.
sornel_status compressInto(const std::uint8_t* data, std::size_t size, std::size_t capacity,
                           std::unique_ptr<unsigned char[]>& dst, std::size_t* dstsize) {
    static sornel_context* const ctx = sornel_create();
    FUZZ_CHECK(ctx != nullptr);
    dst.reset(new unsigned char[capacity]);
    *dstsize = 1;
    const sornel_status status = sornel_compress(ctx, data, size, dst.get(), capacity, dstsize);
    FUZZ_CHECK(status == SORNEL_OK ? *dstsize <= capacity : *dstsize == 0);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<unsigned char[]> library;
    std::size_t librarysize = 0;
    const sornel_status status = compressInto(data, size, SORNEL_MAX_COMPRESSED, library, &librarysize);
    const sornel_reference::Result reference = sornel_reference::compress(data, size);
    switch (reference.status) {
        case sornel_reference::Status::ok:
            FUZZ_CHECK(status == SORNEL_OK && librarysize == reference.bytes.size());
            FUZZ_CHECK(std::memcmp(library.get(), reference.bytes.data(), librarysize) == 0);
            break;
        case sornel_reference::Status::zeroByte: FUZZ_CHECK(status == SORNEL_ZERO_BYTE); break;
        case sornel_reference::Status::tooLarge: FUZZ_CHECK(status == SORNEL_TOO_LARGE); break;
        default: FUZZ_CHECK(false);
    }
    if (status == SORNEL_OK) {
        const sornel_reference::Result back =
            sornel_reference::inflate(library.get(), librarysize, SORNEL_MAX_INPUT);
        FUZZ_CHECK(back.status == sornel_reference::Status::ok && back.bytes.size() == size);
        FUZZ_CHECK(size == 0 || std::memcmp(back.bytes.data(), data, size) == 0);
    }
    if (size > static_cast<std::size_t>(kMaxBytes)) {
        FUZZ_CHECK(status == SORNEL_TOO_LARGE);
        return 0;
    }
    if (std::memchr(data, 0, size) != nullptr) {
        FUZZ_CHECK(status == SORNEL_ZERO_BYTE);
        return 0;
    }
    const int insize = static_cast<int>(size);

    std::unique_ptr<unsigned char[]> first(new unsigned char[kMaxCompressedSize]);
    int firstsize = -1;
    const Outcome outcome = compressFresh(data, insize, first.get(), &firstsize);
    FUZZ_CHECK(outcome == Outcome::done || outcome == Outcome::tooLarge);
    if (outcome != Outcome::done) {
        FUZZ_CHECK(status == SORNEL_TOO_LARGE);
        return 0;
    }
    FUZZ_CHECK(firstsize > 0 && firstsize <= kMaxCompressedSize);
    const auto filesize = static_cast<std::size_t>(firstsize);
    FUZZ_CHECK(status == SORNEL_OK && librarysize == filesize);
    FUZZ_CHECK(std::memcmp(library.get(), first.get(), filesize) == 0);
    FUZZ_CHECK(filesize <= sornel_compress_bound(size));
    // Room for exactly the file suffices, and one byte less does not.
    FUZZ_CHECK(compressInto(data, size, filesize, library, &librarysize) == SORNEL_OK);
    FUZZ_CHECK(librarysize == filesize && std::memcmp(library.get(), first.get(), filesize) == 0);
    FUZZ_CHECK(compressInto(data, size, filesize - 1, library, &librarysize) == SORNEL_DST_TOO_SMALL);

    // The second time in the plain instructions alone, the first in all
    // that the processor offers.
    std::unique_ptr<unsigned char[]> second(new unsigned char[kMaxCompressedSize]);
    int secondsize = -1;
    const sornel::Extensions offered = sornel::extensionsInUse();
    sornel::chooseExtensions({false, false, false});
    const Outcome again = compressFresh(data, insize, second.get(), &secondsize);
    sornel::chooseExtensions(offered);
    FUZZ_CHECK(again == Outcome::done);
    FUZZ_CHECK(secondsize == firstsize);
    FUZZ_CHECK(std::memcmp(first.get(), second.get(), static_cast<std::size_t>(firstsize)) == 0);

    // Inflated from a block of exactly the file's size, by the decoding
    // loops built for the processor and by the portable ones.
    std::unique_ptr<unsigned char[]> file(new unsigned char[static_cast<std::size_t>(firstsize)]);
    std::memcpy(file.get(), first.get(), static_cast<std::size_t>(firstsize));
    std::unique_ptr<unsigned char[]> out(new unsigned char[kMaxBytes]);
    for (const bool portable : {false, true}) {
        int outsize = -1;
        const auto d = std::make_unique<Data>();
        sornel::chooseExtensions(portable ? sornel::Extensions{false, false, false} : offered);
        const Outcome back = d->inflateBytes(file.get(), firstsize, out.get(), &outsize);
        sornel::chooseExtensions(offered);
        FUZZ_CHECK(back == Outcome::done);
        FUZZ_CHECK(outsize == insize);
        FUZZ_CHECK(std::memcmp(out.get(), data, size) == 0);
    }
    return 0;
}
