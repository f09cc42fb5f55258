// What reaches the disk, seen from outside the program: the calls it makes
// to write an output (recorded by the preloaded call log), a fatal signal in
// the middle of them, and an output whose reader goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <ostream>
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

// A run with the call log preloaded, its log in `log`, and `setting` (one of
// the call log's NAME=value settings) when not empty.
RunResult runLogged(const char* mode, const std::string& input, const ScratchDir& dir, const std::string& log,
                    const std::string& setting = "") {
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.environment = callLogEnvironment(log);
    if (!setting.empty()) options.environment.push_back(setting);
    return runSornel(mode, input, options);
}

struct DurableCase {
    const char* name;
    const char* mode;
    std::string input;
    bool replaces;  // an output of that name exists
};

std::ostream& operator<<(std::ostream& os, const DurableCase& c) { return os << c.name; }

class Durable : public ::testing::TestWithParam<DurableCase> {};

// The new content is on disk, under a name nobody else can open, before the
// rename makes it the output; and the rename itself is on disk before the run
// reports success.
TEST_P(Durable, TheOutputReachesTheDiskBeforeItReplacesTheName) {
    const DurableCase& c = GetParam();
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in", c.input);
    if (c.replaces) writeFile(dir / "out", "old content");
    const RunResult r = runLogged(c.mode, "in out\n", dir, logs / "calls");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Call> calls = readCallLog(logs / "calls");
    ASSERT_FALSE(calls.empty()) << "the call log was not loaded";

    // The temporary file: created new, readable and writable by its owner only.
    const long created = findCall(calls, 0, [](const Call& k) {
        return (k[0] == "open" || k[0] == "openat") && k.size() == 7 && (std::stoul(k[4].substr(6), nullptr, 8) & O_CREAT) != 0;
    });
    ASSERT_GE(created, 0);
    const Call& open = calls[static_cast<std::size_t>(created)];
    const std::string temp = open[2];
    const unsigned long flags = std::stoul(open[4].substr(6), nullptr, 8);
    EXPECT_NE(flags & O_EXCL, 0u);
    EXPECT_EQ(open[5], "mode=600");
    const std::string tempname = open[6].substr(open[6].rfind('/') + 1);
    EXPECT_EQ(tempname.rfind(".sornel.", 0), 0u) << open[6];
    // The output is that very file now.
    EXPECT_EQ(fileId(dir / "out"), temp);

    long lastwrite = -1;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i][0] == "write" && calls[i][1] == temp) lastwrite = static_cast<long>(i);
    }
    ASSERT_GT(lastwrite, created);
    const long synced = findCall(calls, 0, [&](const Call& k) { return k[0] == "fsync" && k[1] == "0" && k[2] == temp; });
    ASSERT_GE(synced, 0) << "the new content is never synced";
    EXPECT_GT(synced, lastwrite) << "written after it was synced";
    const long renamed = findCall(calls, 0, [&](const Call& k) {
        return k[0] == "rename" && k[1] == "0" && k[2].substr(k[2].rfind('/') + 1) == tempname;
    });
    ASSERT_GE(renamed, 0);
    EXPECT_GT(renamed, synced) << "renamed before its content is on disk";
    // Any descriptor of the folder will do for its sync.
    const std::string folder = fileId(dir.path());
    const long folderSynced = findCall(calls, static_cast<std::size_t>(renamed) + 1,
                                       [&](const Call& k) { return k[0] == "fsync" && k[1] == "0" && k[2] == folder; });
    EXPECT_GE(folderSynced, 0) << "the folder is not synced after the rename";
}

INSTANTIATE_TEST_SUITE_P(Files, Durable,
                         ::testing::Values(DurableCase{"compressNew", "c", "abc", false},
                                           DurableCase{"inflateReplacing", "i", kAbcFile, true}),
                         RowName());

// A signal that ends the run while the new content is being synced (SIGTERM,
// or one a timeout, a CPU limit or kill -USR1 sends): the handler removes the
// temporary file, the old output stays, and the run ends by that signal.
TEST(Durable, ATerminationDuringTheSyncLeavesTheOldOutput) {
    for (const int sig : {SIGTERM, SIGALRM, SIGUSR1, SIGXCPU}) {
        for (const char* mode : {"c", "i"}) {
            ScratchDir dir;
            ScratchDir logs;
            writeFile(dir / "in", std::string(mode) == "c" ? "abc" : kAbcFile);
            writeFile(dir / "out", "old content");
            const RunResult r =
                runLogged(mode, "in out\n", dir, logs / "calls", "SORNEL_CALL_RAISE=fsync 1 " + std::to_string(sig));
            const std::vector<Call> calls = readCallLog(logs / "calls");
            ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "raise"; }), 0) << "no signal raised";
            EXPECT_EQ(r.status, 128 + sig) << mode << " " << sig << ": " << r.out;
            EXPECT_EQ(readFile(dir / "out"), "old content") << mode << " " << sig;
            EXPECT_TRUE(leftovers(dir.path()).empty()) << mode << " " << sig;
        }
    }
}

// A sync that fails is a failed run, never "Done": the file's own sync (the
// old output then stays), and the folder's after the rename (the new file
// then stands, but its name may not be on the disk).
TEST(Durable, AFailingSyncIsReported) {
    const struct {
        const char* what;
        const char* fail;
        bool oldstays;
    } rows[] = {
        {"the new file's sync", "SORNEL_CALL_FAIL=fsync 1 5", true},
        {"the folder's sync", "SORNEL_CALL_FAIL=fsync 2 5", false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in", "abc");
        writeFile(dir / "out", "old content");
        const RunResult r = runLogged("c", "in out\n", dir, logs / "calls", row.fail);
        const std::vector<Call> calls = readCallLog(logs / "calls");
        ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "fail"; }), 0) << row.what << ": nothing failed";
        EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out"))) << row.what;
        EXPECT_EQ(r.status, 1) << row.what;
        if (row.oldstays) {
            EXPECT_EQ(readFile(dir / "out"), "old content") << row.what;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// A reader that goes away in the middle: the write fails and is reported,
// the program is not killed by SIGPIPE.
TEST(OutputFifo, AReaderThatGoesAwayIsReportedAsCannotBeWritten) {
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
    const RunResult r = runSornel("i", "in.srn out\n", {dir.path().c_str()});
    leave.join();
    EXPECT_EQ(r.out, failedRun("i", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
