// Inflation of arbitrary bytes: it never crashes and either refuses the bytes
// or decodes them; what it decodes compresses and inflates back to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "data.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program reads no more of a compressed file than one byte beyond
    // the largest one.
    constexpr int kMaxRead = kMaxCompressedSize + 1;
    const int filesize = size > static_cast<std::size_t>(kMaxRead) ? kMaxRead : static_cast<int>(size);
    std::unique_ptr<unsigned char[]> out(new unsigned char[kMaxBytes]);
    int outsize = -1;
    const auto d = std::make_unique<Data>();
    const Outcome outcome = d->inflateBytes(data, filesize, out.get(), &outsize);
    FUZZ_CHECK(outcome == Outcome::done || outcome == Outcome::notValid);
    if (outcome != Outcome::done) return 0;

    FUZZ_CHECK(outsize >= 0 && outsize <= kMaxBytes);
    // Every decoded byte is a symbol, and no symbol is 0.
    FUZZ_CHECK(std::memchr(out.get(), 0, static_cast<std::size_t>(outsize)) == nullptr);

    // The decoded bytes make a round trip of their own.
    const auto c = std::make_unique<Data>();
    c->countSymbols(out.get(), outsize);
    c->sortProbs();
    c->genCodes();
    std::unique_ptr<unsigned char[]> file(new unsigned char[kMaxCompressedSize]);
    int compressedsize = -1;
    const Outcome packed = c->compressBytes(out.get(), outsize, file.get(), &compressedsize);
    FUZZ_CHECK(packed == Outcome::done || packed == Outcome::tooLarge);
    if (packed != Outcome::done) return 0;
    std::unique_ptr<unsigned char[]> again(new unsigned char[kMaxBytes]);
    int againsize = -1;
    const auto e = std::make_unique<Data>();
    FUZZ_CHECK(e->inflateBytes(file.get(), compressedsize, again.get(), &againsize) == Outcome::done);
    FUZZ_CHECK(againsize == outsize);
    FUZZ_CHECK(std::memcmp(again.get(), out.get(), static_cast<std::size_t>(outsize)) == 0);
    return 0;
}
