// SPDX-License-Identifier: BSD-2-Clause
// The signal guard of an output's replacement: the temporary file that a
// fatal signal removes first, and the signals kept away meanwhile.
#pragma once

#include <csignal>
#include <pthread.h>
#include <signal.h>

namespace sornel {

constexpr char kTempPrefix[] = ".sornel.";
constexpr int kTempRandomChars = 6;

// The temporary file being written, for the signal handler to remove. It is
// named relative to its open folder: a target name of the longest length
// with a short last part would make the temporary file's full path too long.
// Changed only within withSignalsBlocked, so that a signal finds the file
// and its record in step.
extern int tempfolder;
extern char tempname[sizeof kTempPrefix + kTempRandomChars];
extern volatile std::sig_atomic_t tempexists;

// Runs `step` with every signal blocked, then gives the mask back. The
// mask is the run's thread's; the program's first thread, which only waits
// for it, blocks every signal throughout (main.cpp).
template <class Step>
void withSignalsBlocked(const Step& step) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    step();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The signals that remove the temporary file (signals.cpp lists them).
constexpr int kCleanupSignalCount = 10;

// While it lives, writes past a file size limit or into a closed pipe fail
// instead of killing us; once it covers a temporary file, a fatal signal
// removes that file first. A fatal signal that the caller ignores (under
// nohup, or in a background job) stays ignored: the run goes on and writes
// its output.
class SignalGuard {
public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    // Installs the handlers that remove the temporary file, once; called
    // with every signal blocked, before the file gets its temporary name.
    // An output that never has such a name (an unnamed file linked to a new
    // name, a device, a pipe) leaves the fatal signals as they were: dying
    // by one leaves nothing behind there either.
    void coverTempFile();

private:
    struct sigaction saved[kCleanupSignalCount];
    bool installed[kCleanupSignalCount];
    bool covering = false;
    struct sigaction savedfsize;
    struct sigaction savedpipe;
};

}  // namespace sornel
