// SPDX-License-Identifier: BSD-2-Clause
// Signals: one that the caller ignores stays ignored while the output is
// written; one that ends the run while the output is being replaced removes
// the temporary file and leaves the old output.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// Whether the process `pid` ignores `sig`, from its status in /proc.
bool ignores(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
    return false;
}

// For the signals whose default dumps a core (SIGQUIT, SIGXCPU, SIGXFSZ).
void noCoreDump() {
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// A run of `mode` from "in" to "out" in `dir` under the call-log shim, which
// raises a signal where `raise` (a SORNEL_CALL_RAISE or SORNEL_CALL_RAISE_AFTER
// entry) says; `raised` tells whether it did.
struct RaisedRun {
    RunResult result;
    bool raised;
};
RaisedRun runRaising(const ScratchDir& dir, const char* mode, const std::string& raise, RunOptions options = {}) {
    ScratchDir logs;
    options.workdir = dir.path().c_str();
    options.environment = callLogEnvironment(logs / "calls");
    options.environment.push_back(raise);
    RunResult r = runSornel(mode, "in out\n", options);
    const bool raised = findCall(readCallLog(logs / "calls"), 0, [](const Call& k) { return k[0] == "raise"; }) >= 0;
    return {r, raised};
}

// A FIFO as the output holds the run in its open, with the guard in place,
// until a reader comes: the signal arrives while the output is being
// written. A replaced output gets the signal while its new file has its
// temporary name, with the cleanup handlers in place.
TEST(Signals, ASignalTheCallerIgnoresStaysIgnored) {
    const struct {
        const char* what;
        int ignored;  // set to be ignored before exec; 0 none
        int sent;
        bool survives;
    } rows[] = {
        {"SIGHUP under nohup", SIGHUP, SIGHUP, true},
        {"SIGINT in a background job", SIGINT, SIGINT, true},
        {"SIGHUP not ignored still ends the run", SIGINT, SIGHUP, false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", kAbc);
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.prepare = [&] { signal(row.ignored, SIG_IGN); };
        Running child("c", options);
        ASSERT_GT(child.pid(), 0);
        child.type("in.txt fifo\n");
        // SIGXFSZ is not ignored here (SIGPIPE may be, by the tests
        // themselves): once it is, the guard is in.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ignores(child.pid(), SIGXFSZ) && std::chrono::steady_clock::now() < deadline) usleep(1000);
        ASSERT_TRUE(ignores(child.pid(), SIGXFSZ)) << row.what;
        kill(child.pid(), row.sent);
        std::string received;
        if (row.survives) {
            const int fd = open((dir / "fifo").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            received = readAndClose(fd);
        }
        const RunResult r = child.finish();
        if (row.survives) {
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(received, kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.status, 128 + row.sent) << row.what;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;

        ScratchDir replaced;
        writeFile(replaced / "in", kAbc);
        writeFile(replaced / "out", "old content");
        const RunResult rr =
            runRaising(replaced, "c", "SORNEL_CALL_RAISE=rename 1 " + std::to_string(row.sent), options).result;
        EXPECT_EQ(rr.status, row.survives ? 0 : 128 + row.sent) << row.what << ", replacing";
        EXPECT_EQ(readFile(replaced / "out"), row.survives ? kAbcFile : "old content") << row.what << ", replacing";
        EXPECT_TRUE(leftovers(replaced.path()).empty()) << row.what << ", replacing";
    }
}

// A signal that ends the run while the new content is being synced, or
// while it has its temporary name before the rename (each one that a user, a
// timeout or a limit sends): the handler removes the temporary file, the old
// output stays, and the run ends by that signal.
TEST(Signals, ATerminationDuringTheSyncLeavesTheOldOutput) {
    // Every one the README lists: catches one of them left out of the guard.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
        for (const char* mode : {"c", "i"}) {
            for (const char* at : {"fsync 1 ", "rename 1 "}) {
                ScratchDir dir;
                writeFile(dir / "in", std::string(mode) == "c" ? "abc" : kAbcFile);
                writeFile(dir / "out", "old content");
                RunOptions options;
                options.prepare = noCoreDump;
                const auto [r, raised] =
                    runRaising(dir, mode, std::string("SORNEL_CALL_RAISE=") + at + std::to_string(sig), options);
                ASSERT_TRUE(raised) << "no signal raised";
                EXPECT_EQ(r.status, 128 + sig) << mode << " " << at << sig << ": " << r.out;
                EXPECT_EQ(readFile(dir / "out"), "old content") << mode << " " << at << sig;
                EXPECT_TRUE(leftovers(dir.path()).empty()) << mode << " " << at << sig;
            }
        }
    }
}

// A signal that arrives right as the temporary file is created waits until
// the program knows of the file, so that its handler removes it: nothing is
// left beside the old output, which stays.
TEST(Signals, ATerminationAsTheTemporaryFileIsCreatedLeavesNothing) {
    for (const char* mode : {"c", "i"}) {
        ScratchDir dir;
        writeFile(dir / "in", std::string(mode) == "c" ? "abc" : kAbcFile);
        writeFile(dir / "out", "old content");
        const auto [r, raised] = runRaising(dir, mode, "SORNEL_CALL_RAISE_AFTER=create 1 " + std::to_string(SIGTERM));
        ASSERT_TRUE(raised) << "no signal raised";
        EXPECT_EQ(r.status, 128 + SIGTERM) << mode << ": " << r.out;
        EXPECT_EQ(readFile(dir / "out"), "old content") << mode;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// A run killed outright (SIGKILL, which no handler sees) while the new
// content is being written or synced leaves nothing behind: the content is
// in a file that has no name until it is complete. A new output is not
// made, a replaced one stays as it was. Catches the 0600 ".sornel.XXXXXX"
// file of every such run.
TEST(Signals, AKilledRunLeavesNoFileBehind) {
    for (const char* raise : {"write 1 9", "fsync 1 9"}) {
        for (const bool replaces : {false, true}) {
            ScratchDir dir;
            writeFile(dir / "in", "abc");
            if (replaces) writeFile(dir / "out", "old content");
            const auto [r, raised] = runRaising(dir, "c", std::string("SORNEL_CALL_RAISE=") + raise);
            ASSERT_TRUE(raised) << raise << ": no signal raised";
            EXPECT_EQ(r.status, 128 + SIGKILL) << raise;
            EXPECT_EQ(listing(dir.path()), replaces ? (std::vector<std::string>{"in", "out"}) : std::vector<std::string>{"in"})
                << raise << (replaces ? ", replacing" : ", new");
            if (replaces) {
                EXPECT_EQ(readFile(dir / "out"), "old content") << raise;
            }
        }
    }
}

// SIGPIPE and SIGXFSZ are ignored only while the output is written: a write
// to standard output after it, at the final flush, ends the run by the
// signal as it would have without the guard. Catches the two dispositions
// not given back.
TEST(Signals, TheGuardGivesBackThoseItIgnores) {
    for (const int sig : {SIGPIPE, SIGXFSZ}) {
        ScratchDir dir;
        writeFile(dir / "in.txt", kAbc);
        // SIGPIPE: a pipe whose reader goes away after the second prompt.
        // SIGXFSZ: a file that the size limit lets hold the texts up to
        // "Compressing..." but not the rest; the 18-byte output fits.
        int shown[2] = {-1, -1};
        if (sig == SIGPIPE) {
            ASSERT_EQ(pipe2(shown, O_CLOEXEC), 0);
        } else {
            shown[1] = open((dir / "shown").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(shown[1], 0);
        }
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.out = shown[1];
        options.prepare = noCoreDump;
        if (sig == SIGXFSZ) options.fileSizeLimit = static_cast<long>(runStart("c").size());
        Running child("c", options);
        close(shown[1]);
        child.type("in.txt\n");
        if (sig == SIGPIPE) {
            std::string seen;
            char buf[256];
            ssize_t n;
            while (seen.find(opening("c")) == std::string::npos && (n = read(shown[0], buf, sizeof buf)) > 0) {
                seen.append(buf, static_cast<std::size_t>(n));
            }
            ASSERT_EQ(seen, opening("c"));
            close(shown[0]);
        }
        child.type("out.srn\n");
        const RunResult r = child.finish();
        EXPECT_EQ(r.status, 128 + sig) << sig;
        EXPECT_EQ(readFile(dir / "out.srn"), kAbcFile) << sig;
        if (sig == SIGXFSZ) {
            EXPECT_EQ(readFile(dir / "shown"), runStart("c"));
        }
    }
}

}  // namespace
