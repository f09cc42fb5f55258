// SPDX-License-Identifier: BSD-2-Clause
// The entry: one argument chooses compression or inflation, and the run goes
// on a stack of its own.
#include <csignal>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <sys/resource.h>

#include "console.h"
#include "data.h"

using sornel::clearScreen;
using sornel::writeText;

namespace {

// The stack the run goes on. The system's own stack may be as small as 16 KB
// (prlimit --stack=16384), most of which the C library's start takes; the
// coder's tables on the stack take more than the rest. A stack of the
// program's own, taken from the heap's memory, makes the run independent of
// that limit. The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRunStack = 4 * 256 * 1024;
#else
constexpr std::size_t kRunStack = 256 * 1024;
#endif

// Whether the system's stack holds the run: its limit is unlimited or at
// least four times the run's stack. The kernel lets the arguments and the
// environment take at most a quarter of the limit (once the limit is above
// half a megabyte), so at least three quarters are left for the run, more
// than its own stack would give it. A smaller limit, or one that cannot be
// read, gets the stack of the program's own.
bool systemStackSuffices() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 4 * kRunStack;
}

// True when `arg` is the one letter `upper`, in either case.
bool isMode(const char* arg, char upper) {
    const char c = arg[0];
    return (c == upper || c == upper - 'A' + 'a') && arg[1] == '\0';
}

struct Arguments {
    int argc;
    char** argv;
    sigset_t mask;  // the signal mask the program was started with
};

// The run itself: the record, the banner, the mode's steps or the usage.
void run(int argc, char** argv) {
    // The record (about 180 KB) lives on the heap, not on the stack: where
    // memory is short the run ends with a message instead of a crash.
    // malloc rather than new, so that the program needs nothing but the C
    // library. A run that ends from inside a pass, by exit, leaves it to the
    // system to free.
    void* const block = std::malloc(sizeof(sornel::Data));
    if (block == nullptr) sornel::endForLackOfMemory();
    sornel::Data& D = *new (block) sornel::Data;
    clearScreen();
    writeText("Sornel v1.0\n");
    writeText("===========\n\n");
    const char* mode = argc > 1 ? argv[1] : "";
    if (isMode(mode, 'C')) {
        D.readFileName(1);
        D.getProbs();
        D.sortProbs();
        D.genCodes();
        D.storeData();
    } else if (isMode(mode, 'I')) {
        D.readFileName(0);
        D.inflate();
    } else {
        writeText("Usage : sornel c|i\n");
        writeText("        'c' is used for compression\n");
        writeText("        'i' is used for inflation\n");
    }
    std::free(block);
}

// The run on its own stack. It takes the signals with the mask the program
// was started with, and ends the program itself, the final flush included:
// a signal that the flush raises (SIGPIPE) reaches it as it would reach a
// program of one thread.
extern "C" void* runOnOwnStack(void* arguments) {
    const auto& args = *static_cast<const Arguments*>(arguments);
    pthread_sigmask(SIG_SETMASK, &args.mask, nullptr);
    run(args.argc, args.argv);
    sornel::endProgram(0);
}

}  // namespace

int main(int argc, char** argv) {
    // A stack of the system's that holds the run spares the thread: its
    // start, its stack and the memory arena of its own that the C library
    // gives a second thread cost more than a small compression.
    if (systemStackSuffices()) {
        run(argc, argv);
        sornel::endProgram(0);
    }
    // The first thread only waits for the run, with every signal blocked, so
    // that every signal sent to the program reaches the run's thread: its
    // signal guard blocks them there alone, and a handler must never run
    // while it does.
    Arguments args = {argc, argv, {}};
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &args.mask);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, kRunStack) == 0 &&
              pthread_create(&thread, &attr, runOnOwnStack, &args) == 0;
    // The run ends the program: the join never returns.
    if (started) pthread_join(thread, nullptr);
    // Where no thread can be had, the run goes on the system's stack.
    pthread_sigmask(SIG_SETMASK, &args.mask, nullptr);
    run(argc, argv);
    return 0;
}
