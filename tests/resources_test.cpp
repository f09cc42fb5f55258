// SPDX-License-Identifier: BSD-2-Clause
// The program under small limits, set in the child before it starts: a 16 KB
// stack, little address space, few descriptors. Each run finishes, or ends
// with status 1 and a message that is true of the files (never "not found"
// for a file that is there), having written nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "capacities.h"
#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The run's standard error goes nowhere: the dynamic loader's complaints at
// the smallest limits are not the program's.
void quietErrors() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
}

// A run in `dir` under the limit `value` of `Resource` (RLIMIT_STACK, ...).
template <auto Resource>
RunOptions limited(const ScratchDir& dir, rlim_t value) {
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.prepare = [value] {
        quietErrors();
        const struct rlimit limit = {value, value};
        setrlimit(Resource, &limit);
    };
    return options;
}

// The record and the work memory are off the stack, and the run goes on a
// stack of the program's own: the largest input compresses and inflates on
// a 64 KB stack, as gzip and zstd do, and on 16 KB, most of which the C
// library's start takes. Where the stack starts in its first page varies
// from run to run, and with it what the run has left: each limit is tried
// a few times. Catches the walk's path buffers and the coder's tables on
// the system's stack, which crashed most runs at 16 KB without a word.
TEST(SmallStack, BothModesRunOnA16KBStack) {
    // Every byte value, the longest codes: the deepest paths of the coder.
    std::mt19937 rng(seedFromEnvironment(1818));
    const std::string text = generateInput(rng, 255, kMaxBytes, Draw::textLike);
    ScratchDir dir;
    writeFile(dir / "text", text);
    std::vector<rlim_t> limits = {64 * 1024};
#ifndef SORNEL_SANITIZED
    // The sanitizers' runtimes take more than 16 KB before the program starts.
    limits.push_back(16 * 1024);
#endif
    constexpr int kTries = 5;
    for (const rlim_t limit : limits) {
        // The environment's strings lie on the stack too: the program gets
        // none, so that the test's own do not decide how much is left.
        RunOptions options = limited<RLIMIT_STACK>(dir, limit);
        options.onlyGivenEnvironment = true;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const RunResult c = runSornel("c", "text text.srn\n", options);
            EXPECT_EQ(c.status, 0) << limit << " " << c.out;
            EXPECT_EQ(c.out.substr(0, runStart("c").size()), runStart("c"));
            const RunResult i = runSornel("i", "text.srn back\n", options);
            EXPECT_EQ(i.out, inflatedRun()) << limit;
            EXPECT_EQ(i.status, 0) << limit;
            EXPECT_EQ(difference(readFile(dir / "back"), text), "") << "seed " << seedFromEnvironment(1818);
        }
    }
}

// Whether the failed run `r` of `mode` from `input` into "out" (which held
// "old content") ended as a run short of memory or descriptors may: status 1,
// the sentence of memory, of the input that cannot be read or of the output
// that cannot be written, and the old file kept with nothing beside it.
void expectRefusedAndNothingWritten(const RunResult& r, const std::string& mode, const std::string& input,
                                    const ScratchDir& dir, const std::string& where) {
    const bool known = endsWith(r.out, "\n" + kNotEnoughMemory) || endsWith(r.out, "\n" + cannotBeRead(input)) ||
                       endsWith(r.out, "\n" + cannotBeWritten("out"));
    EXPECT_EQ(r.status, 1) << mode << " " << where << ": " << r.out;
    EXPECT_TRUE(known) << mode << " " << where << ": " << r.out;
    EXPECT_EQ(readFile(dir / "out"), "old content") << mode << " " << where;
    EXPECT_TRUE(leftovers(dir.path()).empty()) << mode << " " << where;
}

// The address space grows from below what the dynamic loader needs to what a
// run needs: once the program has written anything (it has started), every
// run finishes or ends with status 1 and a message, never with a signal, and
// some end with the message that memory is short.
TEST(LittleMemory, EveryRunFinishesOrEndsWithAMessage) {
#if defined(SORNEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
#endif
    constexpr rlim_t kFrom = 256 * 1024;
    constexpr rlim_t kStep = 16 * 1024;
    constexpr rlim_t kTo = 64 * 1024 * 1024;
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        const std::string input = writeAbcInput(dir, mode);
        bool started = false;
        bool finished = false;
        int shortOfMemory = 0;
        for (rlim_t limit = kFrom; limit <= kTo && !finished; limit += kStep) {
            writeFile(dir / "out", "old content");
            const RunResult r = runSornel(mode.c_str(), input + " out\n", limited<RLIMIT_AS>(dir, limit));
            const std::string where = "under " + std::to_string(limit / 1024) + " KB";
            if (r.out.empty() && !started) continue;  // the loader gave up: the program never ran
            started = true;
            if (r.status == 0) {
                EXPECT_EQ(r.out, mode == "c" ? compressedRun(-500) : inflatedRun()) << where;
                EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc) << where;
                finished = true;
                continue;
            }
            expectRefusedAndNothingWritten(r, mode, input, dir, where);
            if (endsWith(r.out, kNotEnoughMemory)) ++shortOfMemory;
        }
        EXPECT_TRUE(finished) << mode << ": no run finished under " << kTo / 1024 << " KB";
        EXPECT_GT(shortOfMemory, 0) << mode << ": no run said that memory is short";
    }
}

// A malloc that refuses the large blocks of a run, one at a time: the record
// (taken first, by both modes) and the work memory of each pass. Each ends
// the run with the message that memory is short, having written nothing.
TEST(LittleMemory, ARefusedBlockEndsTheRunWithAMessage) {
#if defined(SORNEL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime takes the program's calls of malloc before a preloaded one";
#endif
    constexpr int kKB = 1024;
    const struct {
        const char* what;
        const char* mode;
        int from;  // requests of at least `from` and less than `to` bytes fail; to 0: no upper end
        int to;
        bool started;  // the run got as far as its input
    } rows[] = {
        {"the compression's work memory", "c", 300 * kKB, 0, true},
        {"the record in a compression", "c", 100 * kKB, 300 * kKB, false},
        {"the record in an inflation", "i", 100 * kKB, 300 * kKB, false},
        {"the inflation's work memory", "i", 200 * kKB, 300 * kKB, true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const std::string input = writeAbcInput(dir, row.mode);
        writeFile(dir / "out", "old content");
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = {std::string("LD_PRELOAD=") + SORNEL_FAILING_MALLOC_LIBRARY,
                               "SORNEL_MALLOC_FAIL=" + std::to_string(row.from) + " " + std::to_string(row.to)};
        const RunResult r = runSornel(row.mode, input + " out\n", options);
        EXPECT_EQ(r.out, row.started ? failedRun(row.mode, kNotEnoughMemory) : "\n" + kNotEnoughMemory) << row.what;
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(readFile(dir / "out"), "old content") << row.what;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// Few descriptors: from 4 (standard input, output and error, and one more)
// up, every run finishes or is refused with a true message. An input that
// cannot be opened for want of a descriptor "cannot be read": it is there.
TEST(FewDescriptors, EveryRunFinishesOrEndsWithATrueMessage) {
    constexpr rlim_t kFrom = 4;
    constexpr rlim_t kTo = 12;
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        const std::string input = writeAbcInput(dir, mode);
        for (rlim_t limit = kFrom; limit <= kTo; ++limit) {
            writeFile(dir / "out", "old content");
            const RunResult r = runSornel(mode.c_str(), input + " out\n", limited<RLIMIT_NOFILE>(dir, limit));
            const std::string where = "with " + std::to_string(limit) + " descriptors";
            if (limit == kFrom) {
                EXPECT_EQ(r.out, refusedAtNames(prompts(mode), cannotBeRead(input))) << mode << " " << where;
            }
            if (r.status == 0) {
                EXPECT_EQ(r.out, mode == "c" ? compressedRun(-500) : inflatedRun()) << where;
                EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc) << where;
                continue;
            }
            EXPECT_NE(limit, kTo) << mode << ": refused " << where << ": " << r.out;
            expectRefusedAndNothingWritten(r, mode, input, dir, where);
        }
    }
}

// The first open of the input's walk fails for want of memory or
// descriptors: the file is there, and "cannot be read".
TEST(FewDescriptors, AWalkShortOfResourcesCannotBeRead) {
    for (const int error : {ENOMEM, EMFILE, ENFILE}) {
        for (const std::string mode : {"c", "i"}) {
            ScratchDir dir;
            ScratchDir logs;
            const std::string input = writeAbcInput(dir, mode);
            RunOptions options;
            options.workdir = dir.path().c_str();
            options.environment = callLogEnvironment(logs / "calls");
            options.environment.push_back("SORNEL_CALL_FAIL=open 1 " + std::to_string(error));
            const RunResult r = runSornel(mode.c_str(), input + " out\n", options);
            const std::vector<Call> calls = readCallLog(logs / "calls");
            ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "fail"; }), 0) << "nothing failed";
            EXPECT_EQ(r.out, refusedAtNames(prompts(mode), cannotBeRead(input))) << mode << " " << error;
            EXPECT_EQ(r.status, 1) << mode << " " << error;
            EXPECT_FALSE(fileExists(dir / "out")) << mode << " " << error;
        }
    }
}

// The walk holds one folder at a time: names 30 folders deep, for the input
// and the output, need no more descriptors than names at the top.
TEST(FewDescriptors, ADeepNameHoldsOneFolderAtATime) {
    ScratchDir dir;
    std::string deep;
    for (int i = 0; i < 30; ++i) {
        deep += "d/";
        ASSERT_EQ(mkdir((dir / deep).c_str(), 0755), 0);
    }
    for (const std::string mode : {"c", "i"}) {
        writeFile(dir / (deep + "in"), mode == "c" ? kAbc : kAbcFile);
        const RunResult r = runSornel(mode.c_str(), deep + "in " + deep + "out\n", limited<RLIMIT_NOFILE>(dir, 10));
        EXPECT_EQ(r.out, mode == "c" ? compressedRun(-500) : inflatedRun()) << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(readFile(dir / (deep + "out")), mode == "c" ? kAbcFile : kAbc) << mode;
    }
}

}  // namespace
