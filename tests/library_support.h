// Calls of libsornel for the tests: contexts that free themselves, inputs
// made from a seed, and each call on heap blocks of exactly the sizes it is
// given, so that AddressSanitizer sees every access beyond them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "sornel.h"

namespace sornel_test {

using Context = std::unique_ptr<sornel_context, decltype(&sornel_free)>;

inline Context newContext() { return Context(sornel_create(), &sornel_free); }

// An input of `size` bytes holding exactly `alphabet` distinct byte values
// (fewer when `size` is smaller), none of them 0, drawn from `rng`: every
// value once, the rest with a skew, so that the most frequent values take
// most of the input, as in text.
inline std::string generateText(std::mt19937& rng, int alphabet, int size) {
    if (alphabet == 0 || size == 0) return std::string();
    unsigned char values[255];
    for (int v = 0; v < 255; ++v) values[v] = static_cast<unsigned char>(v + 1);
    for (int i = 254; i > 0; --i) std::swap(values[i], values[rng() % static_cast<unsigned>(i + 1)]);
    std::string s;
    s.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size && i < alphabet; ++i) s.push_back(static_cast<char>(values[i]));
    while (static_cast<int>(s.size()) < size) {
        // Half of the draws from the first eighth of the values.
        const unsigned range = rng() % 2 == 0 ? static_cast<unsigned>(alphabet + 7) / 8 : static_cast<unsigned>(alphabet);
        s.push_back(static_cast<char>(values[rng() % range]));
    }
    std::shuffle(s.begin(), s.end(), rng);
    return s;
}

// A heap block of exactly `size` bytes (a valid pointer also for 0).
class ExactBlock {
public:
    explicit ExactBlock(std::size_t size) : bytes_(new unsigned char[size]), size_(size) {}
    explicit ExactBlock(const std::string& content) : ExactBlock(content.size()) {
        if (size_ > 0) std::memcpy(bytes_.get(), content.data(), size_);
    }
    unsigned char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

struct CallResult {
    sornel_status status;
    std::string bytes;  // the result when status is SORNEL_OK
};

using SornelCall = sornel_status (*)(sornel_context*, const void*, std::size_t, void*, std::size_t, std::size_t*);

// Calls `call` on an exact copy of `src` and a block of exactly `capacity`
// bytes, then again on a buffer with guard bytes behind the capacity, and
// checks what every call promises: the same result both times, *dst_size 0
// on any status but SORNEL_OK, and nothing written beyond the capacity.
inline CallResult callExact(SornelCall call, sornel_context* ctx, const std::string& src, std::size_t capacity) {
    constexpr std::size_t kGuardBytes = 64;
    constexpr unsigned char kGuard = 0xA5;
    ExactBlock in(src);
    ExactBlock out(capacity);
    std::size_t size = 12345;
    const sornel_status status = call(ctx, in.data(), in.size(), out.data(), capacity, &size);
    CallResult result{status, std::string()};
    if (status == SORNEL_OK) {
        EXPECT_LE(size, capacity);
        if (size <= capacity) result.bytes.assign(reinterpret_cast<const char*>(out.data()), size);
    } else {
        EXPECT_EQ(size, 0u) << sornel_status_text(status);
    }

    std::string guarded(capacity + kGuardBytes, static_cast<char>(kGuard));
    std::size_t again = 12345;
    EXPECT_EQ(call(ctx, in.data(), in.size(), &guarded[0], capacity, &again), status);
    EXPECT_EQ(guarded.substr(capacity), std::string(kGuardBytes, static_cast<char>(kGuard)))
        << "written beyond the capacity of " << capacity << " bytes";
    if (status == SORNEL_OK) {
        EXPECT_EQ(guarded.substr(0, again), result.bytes);
    }
    return result;
}

inline CallResult compressExact(sornel_context* ctx, const std::string& src, std::size_t capacity) {
    return callExact(&sornel_compress, ctx, src, capacity);
}

inline CallResult inflateExact(sornel_context* ctx, const std::string& src, std::size_t capacity) {
    return callExact(&sornel_inflate, ctx, src, capacity);
}

}  // namespace sornel_test
