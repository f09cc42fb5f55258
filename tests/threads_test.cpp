// SPDX-License-Identifier: BSD-2-Clause
// libsornel from many threads at once, each with its own context, on the
// small stacks that programs give their threads; the stack one call needs
// at most; and the documented rule for a context shared by threads.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "library_support.h"
#include "support.h"

using namespace sornel_test;

namespace {

constexpr int kThreads = 8;
constexpr int kRoundTripsPerThread = 500;
constexpr std::size_t kThreadStack = 64 * 1024;
// The stack that a call of the library may use at most.
constexpr std::size_t kCallStackLimit = 16 * 1024;

// Runs `body(arg)` on a new thread with the attributes `attr` and waits
// for it.
bool runThreads(int count, const pthread_attr_t* attr, void* (*body)(void*), void* args, std::size_t argsize) {
    std::vector<pthread_t> threads(static_cast<std::size_t>(count));
    int started = 0;
    for (; started < count; ++started) {
        void* arg = static_cast<char*>(args) + static_cast<std::size_t>(started) * argsize;
        if (pthread_create(&threads[static_cast<std::size_t>(started)], attr, body, arg) != 0) break;
    }
    for (int t = 0; t < started; ++t) pthread_join(threads[static_cast<std::size_t>(t)], nullptr);
    return started == count;
}

// What one thread did; written by that thread only, read after the join.
struct ThreadWork {
    std::uint32_t seed = 0;
    int done = 0;
    std::string failure;  // the first thing that went wrong
};

// Round trips of inputs of its own on a context of its own. The buffers are
// on the heap: the thread's stack is as small as the library allows.
void* roundTrips(void* arg) {
    auto* work = static_cast<ThreadWork*>(arg);
    std::mt19937 rng(work->seed);
    sornel_context* const ctx = sornel_create();
    if (ctx == nullptr) {
        work->failure = "no context";
        return nullptr;
    }
    std::vector<unsigned char> file(SORNEL_MAX_COMPRESSED);
    std::vector<unsigned char> back(SORNEL_MAX_INPUT);
    for (int round = 0; round < kRoundTripsPerThread && work->failure.empty(); ++round) {
        // Mostly short texts, as a program sends them; now and then a long one.
        const int size = static_cast<int>(rng() % (round % 50 == 0 ? SORNEL_MAX_INPUT : 2000));
        const std::string text = generateInput(rng, 1 + static_cast<int>(rng() % 255), size, Draw::textLike);
        std::size_t filesize = 0;
        std::size_t backsize = 0;
        const sornel_status c = sornel_compress(ctx, text.data(), text.size(), file.data(), file.size(), &filesize);
        const sornel_status i = c == SORNEL_OK ? sornel_inflate(ctx, file.data(), filesize, back.data(), back.size(), &backsize) : c;
        if (c != SORNEL_OK || i != SORNEL_OK || backsize != text.size() ||
            std::memcmp(back.data(), text.data(), text.size()) != 0) {
            work->failure = "round " + std::to_string(round) + " of " + std::to_string(size) + " bytes: " +
                            sornel_status_text(c != SORNEL_OK ? c : i);
        }
        ++work->done;
    }
    sornel_free(ctx);
    return nullptr;
}

}  // namespace

TEST(Threads, EightContextsInParallelOnSmallStacks) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kThreadStack), 0);
    std::vector<ThreadWork> works(kThreads);
    for (int t = 0; t < kThreads; ++t) works[static_cast<std::size_t>(t)].seed = 1000u + static_cast<std::uint32_t>(t);
    EXPECT_TRUE(runThreads(kThreads, &attr, roundTrips, works.data(), sizeof(ThreadWork)));
    pthread_attr_destroy(&attr);
    for (const ThreadWork& w : works) {
        EXPECT_EQ(w.failure, "") << "thread of seed " << w.seed;
        EXPECT_EQ(w.done, kRoundTripsPerThread) << "thread of seed " << w.seed;
    }
}

namespace {

// A thread on a stack of our own, filled with a pattern before it starts:
// the bytes below the thread function's frame that no longer hold the
// pattern afterwards are the stack its calls used.
constexpr std::size_t kMeasuredStack = 256 * 1024;
constexpr unsigned char kPaint = 0xC3;

struct StackProbe {
    std::vector<std::string> texts;  // compressed, then inflated, in turn
    const unsigned char* top = nullptr;  // a local of the thread function
    std::string failure;
};

[[gnu::noinline]] void callEach(StackProbe* probe) {
    sornel_context* const ctx = sornel_create();
    std::vector<unsigned char> file(SORNEL_MAX_COMPRESSED);
    std::vector<unsigned char> back(SORNEL_MAX_INPUT);
    for (const std::string& text : probe->texts) {
        std::size_t filesize = 0;
        std::size_t backsize = 0;
        if (sornel_compress(ctx, text.data(), text.size(), file.data(), file.size(), &filesize) != SORNEL_OK ||
            sornel_inflate(ctx, file.data(), filesize, back.data(), back.size(), &backsize) != SORNEL_OK ||
            backsize != text.size()) {
            probe->failure = "a round trip failed";
        }
        // A refusal halfway through a file, and one of too small a buffer.
        sornel_inflate(ctx, file.data(), filesize / 2, back.data(), back.size(), &backsize);
        sornel_inflate(ctx, file.data(), filesize, back.data(), text.size() / 2, &backsize);
    }
    sornel_free(ctx);
}

void* measure(void* arg) {
    auto* probe = static_cast<StackProbe*>(arg);
    unsigned char here = 0;
    probe->top = &here;
    callEach(probe);
    return nullptr;
}

}  // namespace

TEST(Threads, ACallNeedsAtMost16KBOfStack) {
    std::vector<unsigned char> stack(kMeasuredStack, kPaint);
    StackProbe probe;
    std::mt19937 rng(77);
    // Long codes, many symbols, the longest inputs: the deepest paths.
    probe.texts = {generateInput(rng, 255, SORNEL_MAX_INPUT, Draw::textLike), generateInput(rng, 2, SORNEL_MAX_INPUT, Draw::textLike),
                   generateInput(rng, 40, 3000, Draw::textLike), "a"};
    probe.texts.push_back(doublingCounts());

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
    EXPECT_TRUE(runThreads(1, &attr, measure, &probe, sizeof probe));
    pthread_attr_destroy(&attr);
    EXPECT_EQ(probe.failure, "");

    const unsigned char* low = stack.data();
    ASSERT_TRUE(probe.top > low && probe.top < low + stack.size());
    // The stack grows down: the lowest byte that changed is the deepest.
    const unsigned char* deepest = low;
    while (deepest < probe.top && *deepest == kPaint) ++deepest;
    const auto used = static_cast<std::size_t>(probe.top - deepest);
    EXPECT_LE(used, kCallStackLimit) << "a call used " << used << " bytes of stack";
    RecordProperty("stack_bytes", static_cast<int>(used));
    std::printf("stack used by the calls: %zu bytes\n", used);
}

// Two threads on one context overwrite each other's work memory: the header
// and the manual page must say that this is undefined behaviour, not only
// that a context serves one call at a time.
TEST(Threads, OneContextSharedByTwoThreadsIsStatedUndefined) {
    const std::string sentence = "Two threads calling on one context at the same time is undefined behaviour";
    for (const char* file : {"/include/sornel.h", "/man/sornel.3"}) {
        // The text with its line breaks and the comment's " * " made blanks.
        std::string text;
        for (const char c : readFile(std::string(SORNEL_SOURCE_DIR) + file)) {
            if (c == '\n') {
                text += ' ';
            } else if (!(c == '*' && text.size() >= 2 && text.compare(text.size() - 2, 2, "  ") == 0)) {
                text += c;
            }
        }
        std::string joined;
        for (const char c : text) {
            if (c != ' ' || joined.empty() || joined.back() != ' ') joined += c;
        }
        EXPECT_NE(joined.find(sentence), std::string::npos) << file;
    }
}
