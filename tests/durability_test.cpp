// SPDX-License-Identifier: BSD-2-Clause
// What reaches the disk, seen from outside the program through the calls it
// makes to write an output (recorded by the preloaded call log): the new
// content synced before it gets a name (or, where the file system makes no
// unnamed file, before its temporary name replaces the output's), the
// folder synced after, an output through a descriptor synced, and a failing
// sync, a folder that cannot be opened for its sync and a temporary file
// that cannot be removed reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
// Standard error is kept, in RunResult::err.
RunResult runLogged(const char* mode, const std::string& input, const ScratchDir& dir, const std::string& log,
                    const std::string& setting = "") {
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.environment = callLogEnvironment(log);
    options.captureErrors = true;
    if (!setting.empty()) options.environment.push_back(setting);
    return runSornel(mode, input, options);
}

// The index among the calls of openat in the log `path` of the first that
// `match` holds for; 0 when none does.
template <class Match>
int nthOpenat(const std::string& path, Match match) {
    int nth = 0;
    for (const Call& k : readCallLog(path)) {
        if (k[0] != "openat" || k.size() != 7) continue;
        ++nth;
        if (match(k, std::stoul(k[4].substr(6), nullptr, 8))) return nth;
    }
    return 0;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The line that a refusal writes on standard error, for the reason `error`.
std::string reasonLine(const std::string& name, int error) {
    return "sornel: " + name + ": " + std::strerror(error) + "\n";
}

struct DurableCase {
    const char* name;
    const char* mode;
    std::string input;
    bool replaces;  // an output of that name exists
};

std::ostream& operator<<(std::ostream& os, const DurableCase& c) { return os << c.name; }

class Durable : public ::testing::TestWithParam<DurableCase> {};

// The new content is on disk, in a file that has no name for anyone to open
// it by, before it gets the output's name (directly, or a temporary one
// renamed over the old file); and the name itself is on disk before the run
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

    // The new content goes to a file that has no name (O_TMPFILE) until it
    // is complete, readable and writable by its owner only when it replaces
    // a file; a new output is made as any new file is.
    const long created = findCall(calls, 0, [](const Call& k) {
        return (k[0] == "open" || k[0] == "openat") && k.size() == 7 &&
               (std::stoul(k[4].substr(6), nullptr, 8) & O_TMPFILE) == O_TMPFILE;
    });
    ASSERT_GE(created, 0) << "no unnamed file made";
    const Call& open = calls[static_cast<std::size_t>(created)];
    const std::string temp = open[2];
    EXPECT_EQ(open[5], c.replaces ? "mode=600" : "mode=666");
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
    // Its first name: the output's own for a new output, a temporary one
    // renamed over the old file for a replacement.
    const long linked = findCall(calls, 0, [](const Call& k) { return k[0] == "link" && k[1] == "0"; });
    ASSERT_GE(linked, 0) << "the unnamed file is never named";
    EXPECT_GT(linked, synced) << "named before its content is on disk";
    const Call& link = calls[static_cast<std::size_t>(linked)];
    long named = linked;
    if (c.replaces) {
        const std::string tempname = link[3];
        EXPECT_EQ(tempname.rfind(".sornel.", 0), 0u) << tempname;
        named = findCall(calls, 0, [&](const Call& k) { return k[0] == "rename" && k[1] == "0" && k[2] == tempname; });
        ASSERT_GT(named, linked);
    } else {
        EXPECT_EQ(link[3], "out");
        EXPECT_LT(findCall(calls, 0, [](const Call& k) { return k[0] == "rename"; }), 0) << "a new output is renamed";
    }
    // Any descriptor of the folder will do for its sync.
    const std::string folder = fileId(dir.path());
    const long folderSynced = findCall(calls, static_cast<std::size_t>(named) + 1,
                                       [&](const Call& k) { return k[0] == "fsync" && k[1] == "0" && k[2] == folder; });
    EXPECT_GE(folderSynced, 0) << "the folder is not synced after its new name";
}

INSTANTIATE_TEST_SUITE_P(Files, Durable,
                         ::testing::Values(DurableCase{"compressNew", "c", "abc", false},
                                           DurableCase{"inflateReplacing", "i", kAbcFile, true}),
                         RowName());

// A file system that makes no unnamed file (O_TMPFILE fails with
// EOPNOTSUPP): the new content goes under a temporary name made new, synced
// before it is renamed over the output, and the folder synced after. A
// replacement's file is readable and writable by its owner only; a new
// output's is made as any new file is.
TEST(Durable, WithoutUnnamedFilesATemporaryNameIsRenamed) {
    for (const bool replaces : {false, true}) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in", "abc");
        // Which call of openat makes the unnamed file, from a run that fails
        // nothing, on the same files.
        const auto prepare = [&] {
            unlink((dir / "out").c_str());
            if (replaces) {
                writeFile(dir / "out", "old content");
                chmod((dir / "out").c_str(), 0640);
            }
        };
        prepare();
        const std::string first = logs / "first";
        ASSERT_EQ(runLogged("c", "in out\n", dir, first).status, 0);
        prepare();
        const int unnamed =
            nthOpenat(first, [](const Call&, unsigned long flags) { return (flags & O_TMPFILE) == O_TMPFILE; });
        ASSERT_GT(unnamed, 0);
        const RunResult r = runLogged("c", "in out\n", dir, logs / "calls",
                                      "SORNEL_CALL_FAIL=openat " + std::to_string(unnamed) + " " +
                                          std::to_string(EOPNOTSUPP));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(readFile(dir / "out"), kAbcFile);
        EXPECT_EQ(modeOf(dir / "out"), replaces ? 0640u : 0666u & ~currentUmask());
        const std::vector<Call> calls = readCallLog(logs / "calls");
        const long created = findCall(calls, 0, [](const Call& k) {
            return k[0] == "openat" && k.size() == 7 && (std::stoul(k[4].substr(6), nullptr, 8) & O_CREAT) != 0 &&
                   (std::stoul(k[4].substr(6), nullptr, 8) & O_TMPFILE) != O_TMPFILE;
        });
        ASSERT_GE(created, 0) << "no temporary name made";
        const Call& open = calls[static_cast<std::size_t>(created)];
        EXPECT_NE(std::stoul(open[4].substr(6), nullptr, 8) & O_EXCL, 0u);
        EXPECT_EQ(open[5], replaces ? "mode=600" : "mode=666");
        EXPECT_EQ(open[6].rfind(".sornel.", 0), 0u) << open[6];
        EXPECT_EQ(fileId(dir / "out"), open[2]);
        const long synced =
            findCall(calls, 0, [&](const Call& k) { return k[0] == "fsync" && k[1] == "0" && k[2] == open[2]; });
        const long renamed =
            findCall(calls, 0, [&](const Call& k) { return k[0] == "rename" && k[1] == "0" && k[2] == open[6]; });
        ASSERT_GE(synced, 0);
        ASSERT_GT(renamed, synced) << "renamed before its content is on disk";
        const std::string folder = fileId(dir.path());
        EXPECT_GE(findCall(calls, static_cast<std::size_t>(renamed) + 1,
                           [&](const Call& k) { return k[0] == "fsync" && k[1] == "0" && k[2] == folder; }),
                  0)
            << "the folder is not synced after the rename";
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A system without /proc, whose kernel names an unnamed file by AT_EMPTY_PATH
// only for the privileged (CAP_DAC_READ_SEARCH, before Linux 6.10): both
// links of an unnamed file would fail, so a file under a temporary name is
// made instead, and the run is done. Catches every run refused there, the
// unnamed file written and then never named.
TEST(Durable, WithoutProcATemporaryNameIsRenamed) {
    for (const bool replaces : {false, true}) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in", "abc");
        if (replaces) writeFile(dir / "out", "old content");
        const RunResult r = runLogged("c", "in out\n", dir, logs / "calls",
                                      "SORNEL_CALL_FAIL=access 1 " + std::to_string(ENOENT) + ",linkat -1 " +
                                          std::to_string(ENOENT));
        EXPECT_EQ(r.status, 0) << replaces << r.out << r.err;
        EXPECT_EQ(readFile(dir / "out"), kAbcFile) << replaces;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << replaces;
    }
}

// A sync that fails is a failed run, never "Done": the file's own sync (the
// old output then stays), and the folder's after the rename (the new file
// then stands, but its name may not be on the disk), a read-only file
// system's refusal too. A folder that cannot be synced at all (EINVAL) has
// nothing to keep: the run is done.
TEST(Durable, AFailingSyncIsReported) {
    const struct {
        const char* what;
        int nth;        // which call of fsync fails
        int error;
        bool done;      // the run succeeds
        bool oldstays;  // else the new file stands
    } rows[] = {
        {"the new file's sync", 1, EIO, false, true},
        {"the folder's sync", 2, EIO, false, false},
        {"the folder's sync on a read-only file system", 2, EROFS, false, false},
        {"the folder's sync, which it cannot be", 2, EINVAL, true, false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in", "abc");
        writeFile(dir / "out", "old content");
        const RunResult r = runLogged("c", "in out\n", dir, logs / "calls",
                                      "SORNEL_CALL_FAIL=fsync " + std::to_string(row.nth) + " " + std::to_string(row.error));
        const std::vector<Call> calls = readCallLog(logs / "calls");
        ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "fail"; }), 0) << row.what << ": nothing failed";
        EXPECT_EQ(r.out, row.done ? compressedRun(-500) : failedRun("c", cannotBeWritten("out"))) << row.what;
        EXPECT_EQ(r.err, row.done ? "" : reasonLine("out", row.error)) << row.what;
        EXPECT_EQ(r.status, row.done ? 0 : 1) << row.what;
        EXPECT_EQ(readFile(dir / "out"), row.oldstays ? "old content" : kAbcFile) << row.what;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// The folder cannot be opened for its sync after the new name is in place:
// only where the right to read it is missing (EACCES, EPERM) is the sync
// left to the file system's next commit; any other failure (EIO, ENOMEM)
// fails the run, as a failing sync does, the new file in place.
TEST(Durable, AFolderThatCannotBeOpenedForItsSyncFailsTheRun) {
    const struct {
        const char* what;
        int error;
        bool done;
    } rows[] = {
        {"an I/O error", EIO, false},
        {"no memory", ENOMEM, false},
        {"no right to read the folder", EACCES, true},
        {"not permitted", EPERM, true},
    };
    for (const auto& row : rows) {
        for (const bool replaces : {false, true}) {
            ScratchDir dir;
            ScratchDir logs;
            writeFile(dir / "in", "abc");
            if (replaces) writeFile(dir / "out", "old content");
            // Which call of openat opens the folder for its sync, from a run
            // that fails nothing.
            ASSERT_EQ(runLogged("c", "in out\n", dir, logs / "first").status, 0);
            const int folderopen = nthOpenat(logs / "first", [](const Call& k, unsigned long flags) {
                return k[6] == "." && (flags & O_TMPFILE) != O_TMPFILE && (flags & O_DIRECTORY) != 0;
            });
            ASSERT_GT(folderopen, 0) << "the folder is never opened for its sync";
            if (replaces) {
                writeFile(dir / "out", "old content");
            } else {
                unlink((dir / "out").c_str());
            }
            const RunResult r = runLogged("c", "in out\n", dir, logs / "calls",
                                          "SORNEL_CALL_FAIL=openat " + std::to_string(folderopen) + " " +
                                              std::to_string(row.error));
            ASSERT_GE(findCall(readCallLog(logs / "calls"), 0, [](const Call& k) { return k[0] == "fail"; }), 0)
                << row.what << ": nothing failed";
            if (row.done) {
                EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
                EXPECT_EQ(r.err, "") << row.what;
            } else {
                EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out"))) << row.what;
                EXPECT_EQ(r.err, reasonLine("out", row.error)) << row.what;
            }
            EXPECT_EQ(r.status, row.done ? 0 : 1) << row.what;
            EXPECT_EQ(readFile(dir / "out"), kAbcFile) << row.what << ": the new file stands";
            EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
        }
    }
}

// The rename over the old file fails, and so does the removal of the
// temporary file: the refusal says on standard error which file is left.
TEST(Durable, ATemporaryFileThatCannotBeRemovedIsNamed) {
    ScratchDir dir;
    ScratchDir logs;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    writeFile(dir / "in", "abc");
    writeFile(dir / "sub/out", "old content");
    const RunResult r = runLogged("c", "in sub/out\n", dir, logs / "calls",
                                  "SORNEL_CALL_FAIL=rename 1 " + std::to_string(EIO) + ",unlink 1 " + std::to_string(EIO));
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("sub/out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "sub/out"), "old content");
    const std::vector<std::string> left = leftovers(dir / "sub");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(r.err, reasonLine("sub/out", EIO) + reasonLine("sub/" + left[0], EIO));
}

// A file reached through one of our descriptors holds the output itself: it
// is synced to the disk before the run reports it done.
TEST(Durable, AnOutputThroughADescriptorIsSyncedBeforeTheRunIsDone) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in", kAbc);
    // Named in /proc, not /dev/fd/3, which leads there: no one can replace a
    // file of /proc, so a slip in the walk over the name cannot harm the
    // system's files (DescriptorOutputs holds /dev/fd/N to the same).
    writeFile(dir / "names", "in /proc/self/fd/3\n");
    writeFile(dir / "target", "");
    const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    const int target = open((dir / "target").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.in = names;
    options.three = target;
    options.environment = callLogEnvironment(logs / "calls");
    const RunResult r = Running("c", options).finish();
    close(names);
    close(target);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "target"), kAbcFile);
    const std::string file = fileId(dir / "target");
    ASSERT_NE(file, "?");
    bool written = false;
    bool synced = false;
    for (const auto& call : readCallLog(logs / "calls")) {
        if (call[0] == "write" && call[1] == file) written = true;
        if (call[0] == "fsync" && call[1] == "0" && call[2] == file) synced = written;
    }
    EXPECT_TRUE(written) << "the call log saw no write";
    EXPECT_TRUE(synced) << "the file is not synced after its last write";
}

// A loop device over an image file in the scratch folder, detached when the
// last descriptor on it closes: held open here, it goes with the test, even
// one that ends early. Root only.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image) {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Another may take the free device first: asked again.
        for (int attempt = 0; attempt < 10 && control >= 0 && backing >= 0 && fd_ < 0; ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            const int fd = open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            if (ioctl(fd, LOOP_SET_FD, backing) != 0) {
                close(fd);
                continue;
            }
            struct loop_info64 info = {};
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (ioctl(fd, LOOP_SET_STATUS64, &info) != 0) ioctl(fd, LOOP_CLR_FD, 0);
            fd_ = fd;
        }
        if (backing >= 0) close(backing);
        if (control >= 0) close(control);
    }
    ~LoopDevice() {
        if (fd_ >= 0) close(fd_);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // The device's number, or 0 where none could be set up.
    dev_t device() const {
        struct stat st;
        return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_rdev : 0;
    }

private:
    int fd_ = -1;
};

// A disk as the output, a node of a loop device in the scratch folder: it is
// written where it stands and holds the output itself, so it is synced
// before the run is done.
TEST(Durable, ADiskAsTheOutputIsSyncedBeforeTheRunIsDone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up a loop device";
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in", kAbc);
    writeFile(dir / "image", std::string(64 * 1024, '\0'));
    const LoopDevice loop(dir / "image");
    if (loop.device() == 0 || mknod((dir / "disk").c_str(), S_IFBLK | 0600, loop.device()) != 0) {
        if (std::getenv("SORNEL_CI") != nullptr) FAIL() << "no loop device can be set up";
        GTEST_SKIP() << "no loop device can be set up here";
    }
    const int node = open((dir / "disk").c_str(), O_RDONLY | O_CLOEXEC);
    if (node < 0) GTEST_SKIP() << "device nodes do not work in the scratch folder";
    close(node);
    const RunResult r = runLogged("c", "in disk\n", dir, logs / "calls");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, compressedRun(-500));
    const std::string disk = fileId(dir / "disk");
    bool written = false;
    bool synced = false;
    for (const auto& call : readCallLog(logs / "calls")) {
        if (call[0] == "write" && call[1] == disk) written = true;
        if (call[0] == "fsync" && call[1] == "0" && call[2] == disk) synced = written;
    }
    EXPECT_TRUE(written) << "the call log saw no write";
    EXPECT_TRUE(synced) << "the disk is not synced after its last write";
    EXPECT_EQ(readFile(dir / "image").substr(0, kAbcFile.size()), kAbcFile);
}

}  // namespace
