// SPDX-License-Identifier: BSD-2-Clause
// FIFOs as the input and as the output: an input FIFO is read once, as a
// terminal is; an output FIFO is written directly once a reader opens it,
// and a reader that goes away is reported while the program lives on. (A
// FIFO planted by another user in a shared folder: rights_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// A FIFO gives its bytes once: they are compressed from the counting read,
// without waiting at the FIFO for a second writer.
TEST(Fifos, AnInputFifoIsReadOnceAndCompressed) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const int fd = open((dir / "fifo").c_str(), O_WRONLY);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, kAbc.data(), kAbc.size()), static_cast<ssize_t>(kAbc.size()));
            close(fd);
        }
        written = true;
        // Should the program open the FIFO a second time, give it an end.
        while (!done) {
            const int again = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0) close(again);
            usleep(10000);
        }
    });
    const RunResult r = runSornel("c", "fifo out\n", {dir.path().c_str()});
    done = true;
    // Should the program never have opened the FIFO, free the writer.
    if (!written) {
        const int unblock = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
    }
    writer.join();
    EXPECT_EQ(r.out, compressedRun(-500));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir / "out"), kAbcFile);
}

// A terminal, the slave of a pseudo-terminal, gives its bytes once too: a
// line and an end of file (^D) typed ahead are compressed from the counting
// read. Opened a second time, it would wait for more typing: an alarm ends
// such a run.
TEST(Fifos, ATerminalAsInputIsReadOnce) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const std::string typed = "hello\n\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ScratchDir dir;
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.prepare = [] { alarm(5); };
    const RunResult r = runSornel("c", slave + " out\n", options);
    close(master);
    const Compressed expected = compressInMemory("hello\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, runStart("c").size() + 4), runStart("c") + "Done");
    EXPECT_EQ(readFile(dir / "out"), expected.file);
}

// Another user renames a FIFO of theirs over the output FIFO right after the
// program looked at it: the FIFO opened is not the one looked at, and
// nothing is written into either.
TEST(Fifos, AFifoRenamedOverTheOutputAfterItsLookIsNotWritten) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in.txt", kAbc);
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "other").c_str(), 0644), 0);
    // Held open, so that an open of either for writing does not wait.
    const int looked = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int other = open((dir / "other").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(looked, 0);
    ASSERT_GE(other, 0);
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.environment = callLogEnvironment(logs / "calls");
    options.environment.push_back("SORNEL_CALL_RENAME=out other out");
    const RunResult r = runSornel("c", "in.txt out\n", options);
    const std::string first = readAndClose(looked);
    const std::string second = readAndClose(other);
    const std::vector<Call> calls = readCallLog(logs / "calls");
    ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "renamed" && k[1] == "0"; }), 0)
        << "the call log did not rename the FIFO";
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
}

// The program writes into a FIFO only once a reader has opened it.
TEST(Fifos, AnOutputFifoIsWrittenDirectly) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string mode : {"c", "i"}) {
        const std::string input = writeAbcInput(dir, mode);
        std::string received;
        std::atomic<bool> finished{false};
        std::thread reader([&] {
            const int fd = open((dir / "fifo").c_str(), O_RDONLY);
            if (fd >= 0) received = readAndClose(fd);
            finished = true;
        });
        const RunResult r = runSornel(mode.c_str(), input + " fifo\n", {dir.path().c_str()});
        // Should the program never have opened the FIFO, free the reader.
        while (!finished) {
            const int unblock = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (unblock >= 0) close(unblock);
            usleep(1000);
        }
        reader.join();
        EXPECT_EQ(r.status, 0) << mode << r.out;
        EXPECT_EQ(received, mode == "c" ? kAbcFile : kAbc) << mode;
        struct stat st;
        ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A reader that goes away in the middle: the write fails and is reported,
// with its reason, the program is not killed by SIGPIPE.
TEST(Fifos, AReaderThatGoesAwayIsReportedAsCannotBeWritten) {
    ScratchDir dir;
    const std::string text = linesOfText(20000);
    const Compressed c = compressInMemory(text);
    ASSERT_EQ(c.outcome, Outcome::done);
    writeFile(dir / "in.srn", c.file);
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0644), 0);
    // Our end of the FIFO, open before the program's, holds far less than
    // the inflated text: the program waits in its write. The program must
    // not inherit it, or the reader would never go away.
    const int reader = open((dir / "out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    constexpr int kSmallPipe = 4096;
    if (fcntl(reader, F_SETPIPE_SZ, kSmallPipe) < 0) {
        close(reader);
        GTEST_SKIP() << "the pipe size cannot be set here";
    }
    // Once the first bytes have come, the reader goes away unread.
    std::thread leave([reader] {
        for (int wait = 0; wait < 1000; ++wait) {
            int held = 0;
            if (ioctl(reader, FIONREAD, &held) == 0 && held > 0) break;
            usleep(10000);
        }
        close(reader);
    });
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.captureErrors = true;
    const RunResult r = runSornel("i", "in.srn out\n", options);
    leave.join();
    EXPECT_EQ(r.out, failedRun("i", cannotBeWritten("out")));
    EXPECT_EQ(r.err, "sornel: out: " + std::string(std::strerror(EPIPE)) + "\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
