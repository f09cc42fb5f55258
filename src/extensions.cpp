// SPDX-License-Identifier: BSD-2-Clause
// The instruction sets beyond SSE2 that the coder may use.
#include "extensions.h"

#include <atomic>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SORNEL_ASK_CPUID 1
#include <cpuid.h>
#endif

namespace sornel {

namespace {

// The chosen extensions as the bits below, or kUnchosen.
constexpr int kUnchosen = -1;
constexpr int kShuffleBit = 1;
constexpr int kAvx2Bit = 2;
constexpr int kBmi2Bit = 4;
std::atomic<int> chosen{kUnchosen};

int bitsOf(Extensions e) {
    return (e.shuffle ? kShuffleBit : 0) | (e.avx2 ? kAvx2Bit : 0) | (e.bmi2 ? kBmi2Bit : 0);
}

Extensions extensionsOf(int bits) {
    return {(bits & kShuffleBit) != 0, (bits & kAvx2Bit) != 0, (bits & kBmi2Bit) != 0};
}

}  // namespace

Extensions processorExtensions() {
    Extensions offered{false, false, false};
#ifdef SORNEL_ASK_CPUID
    // Asked of the processor itself rather than of the compiler's runtime,
    // which the library would then need beside the memory functions. The
    // system saves the registers of SSE wherever it runs SSE2 code at all;
    // those of AVX only where it says so in XCR0.
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return offered;
    offered.shuffle = (ecx & bit_SSSE3) != 0 && (ecx & bit_POPCNT) != 0;
    const bool avxstate = [ecx] {
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        unsigned xcr0 = 0;
        unsigned xcr0high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0high) : "c"(0));
        constexpr unsigned kSseAndAvxState = 6;
        return (xcr0 & kSseAndAvxState) == kSseAndAvxState;
    }();
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return offered;
    offered.avx2 = avxstate && (ebx & bit_AVX2) != 0;
    offered.bmi2 = (ebx & bit_BMI) != 0 && (ebx & bit_BMI2) != 0;
#endif
    return offered;
}

void chooseExtensions(Extensions extensions) {
    chosen.store(bitsOf(extensions) & bitsOf(processorExtensions()), std::memory_order_relaxed);
}

Extensions extensionsInUse() {
    // Threads that choose at once choose alike, so a relaxed load and store
    // are enough.
    const int bits = chosen.load(std::memory_order_relaxed);
    if (bits != kUnchosen) return extensionsOf(bits);
    const Extensions first = processorExtensions();
    chosen.store(bitsOf(first), std::memory_order_relaxed);
    return first;
}

}  // namespace sornel
