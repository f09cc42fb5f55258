// Round trip of arbitrary text: any input of at most kMaxBytes bytes without
// a byte 0 whose packed stream fits comes back byte for byte, and compressing
// it twice gives the same compressed file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "data.h"
#include "fuzz_check.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kMaxBytes)) return 0;
    if (std::memchr(data, 0, size) != nullptr) return 0;
    const int insize = static_cast<int>(size);

    std::unique_ptr<unsigned char[]> first(new unsigned char[kMaxCompressedSize]);
    int firstsize = -1;
    const Outcome outcome = compressFresh(data, insize, first.get(), &firstsize);
    FUZZ_CHECK(outcome == Outcome::done || outcome == Outcome::tooLarge);
    if (outcome != Outcome::done) return 0;
    FUZZ_CHECK(firstsize > 0 && firstsize <= kMaxCompressedSize);

    std::unique_ptr<unsigned char[]> second(new unsigned char[kMaxCompressedSize]);
    int secondsize = -1;
    FUZZ_CHECK(compressFresh(data, insize, second.get(), &secondsize) == Outcome::done);
    FUZZ_CHECK(secondsize == firstsize);
    FUZZ_CHECK(std::memcmp(first.get(), second.get(), static_cast<std::size_t>(firstsize)) == 0);

    // Inflated from a block of exactly the file's size.
    std::unique_ptr<unsigned char[]> file(new unsigned char[static_cast<std::size_t>(firstsize)]);
    std::memcpy(file.get(), first.get(), static_cast<std::size_t>(firstsize));
    std::unique_ptr<unsigned char[]> out(new unsigned char[kMaxBytes]);
    int outsize = -1;
    const auto d = std::make_unique<Data>();
    FUZZ_CHECK(d->inflateBytes(file.get(), firstsize, out.get(), &outsize) == Outcome::done);
    FUZZ_CHECK(outsize == insize);
    FUZZ_CHECK(std::memcmp(out.get(), data, size) == 0);
    return 0;
}
