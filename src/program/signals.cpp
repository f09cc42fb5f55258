// SPDX-License-Identifier: BSD-2-Clause
// The signal guard: the handler that removes the temporary file before a
// fatal signal ends the program, installed while an output is replaced.
#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

namespace sornel {

int tempfolder = -1;
char tempname[sizeof kTempPrefix + kTempRandomChars];
volatile std::sig_atomic_t tempexists = 0;

namespace {

// Every signal whose default ends the program and that a user or a limit
// sends (a timeout, a CPU limit, kill -USR1): each removes the temporary
// file first. Those of a fault (SIGSEGV, SIGBUS) are not caught.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

extern "C" void removeTempAndDie(int sig) {
    if (tempexists) unlinkat(tempfolder, tempname, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

static_assert(sizeof kCleanupSignals / sizeof kCleanupSignals[0] == kCleanupSignalCount,
              "the guard keeps every handler it replaces");

SignalGuard::SignalGuard() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &savedfsize);
    sigaction(SIGPIPE, &ignore, &savedpipe);
}

void SignalGuard::coverTempFile() {
    if (covering) return;
    covering = true;
    struct sigaction action = {};
    action.sa_handler = removeTempAndDie;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCleanupSignalCount; ++i) {
        sigaction(kCleanupSignals[i], nullptr, &saved[i]);
        installed[i] = (saved[i].sa_flags & SA_SIGINFO) != 0 || saved[i].sa_handler != SIG_IGN;
        if (installed[i]) sigaction(kCleanupSignals[i], &action, nullptr);
    }
}

SignalGuard::~SignalGuard() {
    for (int i = 0; covering && i < kCleanupSignalCount; ++i) {
        if (installed[i]) sigaction(kCleanupSignals[i], &saved[i], nullptr);
    }
    sigaction(SIGXFSZ, &savedfsize, nullptr);
    sigaction(SIGPIPE, &savedpipe, nullptr);
}

}  // namespace sornel
