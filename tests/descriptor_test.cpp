// Names that lead to the program's own descriptors (/dev/stdin, /dev/stdout,
// /dev/fd/N), and names whose parts another user swaps while the program
// follows them.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// A run in `workdir` whose standard input is the test's descriptor `in`:
// the names, and the data where a row says so.
RunOptions onDescriptors(const std::string& workdir, int in) {
    RunOptions options;
    options.workdir = workdir.c_str();
    options.in = in;
    return options;
}

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --- outputs ------------------------------------------------------------------------

// An output descriptor of ours is written where it stands: nothing renamed,
// nothing truncated, appended to where it was opened for appending.
TEST(DescriptorOutputs, AreWrittenWhereTheyStand) {
    const std::string kOld = "0123456789abcdefghijklmnopqrstuvwxyz";
    const struct {
        const char* what;
        const char* mode;
        const char* output;
        int flags;          // of the file "target" as descriptor 3, or standard output
        off_t at;           // where that descriptor stands
        bool asStandardOutput;
        std::string after;  // the target afterwards
    } rows[] = {
        {"appended to, /dev/fd/3", "c", "/dev/fd/3", O_WRONLY | O_APPEND, 0, false, kOld + kAbcFile},
        {"appended to, /proc/self/fd/3", "c", "/proc/self/fd/3", O_WRONLY | O_APPEND, 0, false, kOld + kAbcFile},
        {"appended to, inflating", "i", "/dev/fd/3", O_WRONLY | O_APPEND, 0, false, kOld + kAbc},
        {"written at its offset, the rest kept", "c", "/dev/fd/3", O_WRONLY, 4, false,
         kOld.substr(0, 4) + kAbcFile + kOld.substr(4 + kAbcFile.size())},
        {"standard output: the texts, the data, the rest of the texts", "c", "/dev/stdout", O_WRONLY | O_TRUNC, 0,
         true, runStart("c") + kAbcFile + compressionDone(-500)},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in", std::string(row.mode) == "c" ? kAbc : kAbcFile);
        writeFile(dir / "target", kOld);
        writeFile(dir / "names", std::string("in ") + row.output + "\n");
        const ino_t before = inode(dir / "target");
        const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
        const int target = open((dir / "target").c_str(), row.flags | O_CLOEXEC);
        ASSERT_GE(target, 0);
        ASSERT_EQ(lseek(target, row.at, SEEK_SET), row.at);
        RunOptions options = onDescriptors(dir.path(), names);
        (row.asStandardOutput ? options.out : options.three) = target;
        const RunResult r = Running(row.mode, options).finish();
        close(names);
        close(target);
        EXPECT_EQ(r.status, 0) << row.what << r.out;
        if (!row.asStandardOutput) {
            EXPECT_EQ(r.out, std::string(row.mode) == "c" ? compressedRun(-500) : inflatedRun()) << row.what;
        }
        EXPECT_EQ(readFile(dir / "target"), row.after) << row.what;
        EXPECT_EQ(inode(dir / "target"), before) << row.what << ": replaced, not written into";
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

TEST(DescriptorOutputs, ADescriptorThatIsNotOpenCannotBeWritten) {
    ScratchDir dir;
    writeFile(dir / "in", kAbc);
    writeFile(dir / "names", "in /dev/fd/9\n");
    const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    // Descriptor 9 is closed in every run.
    const RunResult r = Running("c", onDescriptors(dir.path(), names)).finish();
    close(names);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("/dev/fd/9")));
}

// --- inputs -------------------------------------------------------------------------

// Standard input a regular file that holds the names and then the data: the
// input is read from where the names end, not from the file's start, in the
// counting read and the encoding read alike.
TEST(DescriptorInputs, AreReadFromWhereTheyStand) {
    const std::string kData = "the data itself\n";
    ScratchDir dir;
    writeFile(dir / "data", kData);
    ASSERT_EQ(runSornel("c", "data data.srn\n", {dir.path().c_str()}).status, 0);
    const std::string compressed = readFile(dir / "data.srn");
    const struct {
        const char* mode;
        const char* input;
        std::string data;
        std::string written;
    } rows[] = {
        {"c", "/dev/stdin", kData, compressed},
        {"c", "/dev/fd/0", kData, compressed},
        {"c", "/proc/self/fd/0", kData, compressed},
        {"i", "/dev/stdin", compressed, kData},
    };
    for (const auto& row : rows) {
        writeFile(dir / "script", std::string(row.input) + " out\n" + row.data);
        const int script = open((dir / "script").c_str(), O_RDONLY | O_CLOEXEC);
        const RunResult r = Running(row.mode, onDescriptors(dir.path(), script)).finish();
        close(script);
        EXPECT_EQ(r.status, 0) << row.mode << " " << row.input << r.out;
        EXPECT_EQ(readFile(dir / "out"), row.written) << row.mode << " " << row.input;
    }
}

// --- a part swapped while the name is followed ---------------------------------------

// A sticky folder that everyone may write to, "shared", holds our folder
// "sub"; another user renames it away and puts a link to "secret" in its
// place right after the program has looked at it. The write must not go
// through that link: the folder once looked at is the one used.
TEST(DescriptorRaces, AFolderSwappedForALinkAfterItsCheckIsNotFollowed) {
    ScratchDir dir;
    ScratchDir logs;
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    ASSERT_EQ(mkdir((dir / "shared/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "secret").c_str(), 0700), 0);
    writeFile(dir / "secret/out", "secret content");
    writeFile(dir / "in", kAbc);
    writeFile(dir / "names", "in shared/sub/out\n");
    const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    RunOptions options = onDescriptors(dir.path(), names);
    options.environment = callLogEnvironment(logs / "calls");
    options.environment.push_back("SORNEL_CALL_SWAP=sub shared/sub shared/moved ../secret");
    const RunResult r = Running("c", options).finish();
    close(names);
    bool swapped = false;
    for (const auto& call : readCallLog(logs / "calls")) swapped = swapped || (call[0] == "swap" && call[1] == "0");
    ASSERT_TRUE(swapped) << "the call log did not swap the folder";
    EXPECT_EQ(readFile(dir / "secret/out"), "secret content");
    EXPECT_TRUE(leftovers(dir / "secret").empty());
    // Refused, or written into the folder that was looked at, now "moved".
    if (r.status == 0) {
        ASSERT_TRUE(fileExists(dir / "shared/moved/out"));
        EXPECT_EQ(readFile(dir / "shared/moved/out"), kAbcFile);
    } else {
        EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("shared/sub/out")));
        EXPECT_EQ(r.status, 1);
    }
}

// After the first look at a part of the output's name, the kernel is never
// asked to follow a name: every look and every open is relative to a folder
// descriptor, by one part, and follows no link.
TEST(DescriptorRaces, NoNameIsFollowedByTheKernel) {
    ScratchDir dir;
    ScratchDir logs;
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("../target", (dir / "real/out").c_str()), 0);
    writeFile(dir / "target", "old content");
    writeFile(dir / "in", kAbc);
    writeFile(dir / "names", "in ./link/out\n");
    const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    RunOptions options = onDescriptors(dir.path(), names);
    options.environment = callLogEnvironment(logs / "calls");
    const RunResult r = Running("c", options).finish();
    close(names);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "target"), kAbcFile);
    const auto calls = readCallLog(logs / "calls");
    ASSERT_FALSE(calls.empty()) << "the call log was not loaded";
    const std::vector<std::string> parts = {"link", "real", "out", "target", "..", "./link/out", "link/out"};
    for (const auto& call : calls) {
        const std::string& path = call.back();
        bool ours = path.find('/') != std::string::npos && path != "/";
        for (const std::string& part : parts) ours = ours || path == part;
        if (!ours) continue;
        if (call[0] == "fstatat") {
            EXPECT_NE(std::stoul(call[2].substr(6), nullptr, 8) & AT_SYMLINK_NOFOLLOW, 0u) << path;
        } else if (call[0] == "openat") {
            EXPECT_NE(std::stoul(call[4].substr(6), nullptr, 8) & O_NOFOLLOW, 0u) << path;
        } else if (call[0] == "stat" || call[0] == "lstat" || call[0] == "open") {
            ADD_FAILURE() << "the kernel resolves the name " << path << " in " << call[0];
        }
    }
}

// A file reached through one of our descriptors holds the output itself: it
// is synced to the disk before the run reports it done.
TEST(DescriptorOutputs, AFileIsSyncedBeforeTheRunIsDone) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in", kAbc);
    writeFile(dir / "names", "in /dev/fd/3\n");
    writeFile(dir / "target", "");
    const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    const int target = open((dir / "target").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    RunOptions options = onDescriptors(dir.path(), names);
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

// A folder reached through the kernel's link of another process
// (/proc/PID/root, /proc/PID/cwd) is that process's folder, which in another
// mount namespace is not the one its link's text names in ours: the output
// goes into the process's folder, never into ours of the same name.
TEST(DescriptorOutputs, AFolderOfAnotherMountNamespaceIsTheOneWritten) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "inside").c_str(), 0755), 0);
    writeFile(dir / "inside/target", "ours");
    writeFile(dir / "in", kAbc);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A process of its own mount namespace, with a file system of its own
    // over "inside".
    const pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        char verdict = 'n';
        if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", (dir / "inside").c_str(), "tmpfs", 0, nullptr) == 0) {
            writeFile(dir / "inside/target", "theirs");
            verdict = 'y';
        }
        if (write(ready[1], &verdict, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char verdict = 'n';
    const bool told = read(ready[0], &verdict, 1) == 1;
    close(ready[0]);
    const std::string theirs = "/proc/" + std::to_string(other) + "/root" + dir.path() + "/inside/target";
    RunResult r{std::string(), -1};
    std::string seen;
    if (told && verdict == 'y') {
        r = runSornel("c", "in " + theirs + "\n", {dir.path().c_str()});
        seen = readFile(theirs);
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    if (!told || verdict != 'y') GTEST_SKIP() << "a mount namespace of its own cannot be made here";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(seen, kAbcFile) << "the other process's file";
    EXPECT_EQ(readFile(dir / "inside/target"), "ours");
}

}  // namespace
