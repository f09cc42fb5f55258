// SPDX-License-Identifier: BSD-2-Clause
// Calls of libsornel for the tests: contexts that free themselves, and each
// call on heap blocks of exactly the sizes it is given, so that
// AddressSanitizer sees every access beyond them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "sornel.h"
#include "support.h"

namespace sornel_test {

using Context = std::unique_ptr<sornel_context, decltype(&sornel_free)>;

inline Context newContext() { return Context(sornel_create(), &sornel_free); }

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
