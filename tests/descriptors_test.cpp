// SPDX-License-Identifier: BSD-2-Clause
// Names that lead to the program's own descriptors (/dev/stdin, /dev/stdout,
// /dev/fd/N, /proc/self/fd/N) and to folders through the kernel's links of
// other processes: outputs are written where they stand, inputs read from
// where they stand; a name through a descriptor of a folder is a file in it.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "coder_support.h"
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

TEST(DescriptorOutputs, APipeOnDescriptor3IsWrittenDirectly) {
    const struct {
        const char* mode;
        const char* output;
        std::string input;
        std::string written;
    } rows[] = {
        {"c", "/dev/fd/3", kAbc, kAbcFile},
        {"i", "/dev/fd/3", kAbcFile, kAbc},
        {"c", "/proc/self/fd/3", kAbc, kAbcFile},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in", row.input);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.three = out[1];
        Running child(row.mode, options);
        close(out[1]);
        child.type(std::string("in ") + row.output + "\n");
        const RunResult r = child.finish();
        // The few bytes fit the pipe: the run did not wait for this reader.
        std::string received;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        EXPECT_EQ(r.status, 0) << row.mode << " " << row.output << r.out;
        EXPECT_EQ(received, row.written) << row.mode << " " << row.output;
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A name through our own descriptor of a folder (3<folder) names a file in
// that folder: written there by the replace sequence, as any output is (a
// new file, the old one replaced), or read as an input. A descriptor of
// anything but a folder has no parts behind it.
TEST(DescriptorOutputs, ANameThroughADescriptorOfAFolderIsAFileInIt) {
    const struct {
        const char* what;
        const char* mode;
        const char* names;   // the two names typed; the refused rows start with the input "in "
        const char* target;  // in the folder, written or read; nullptr: the output is refused
        bool exists;         // the target is there before the run
    } rows[] = {
        {"a new file through /dev/fd/3", "c", "in /dev/fd/3/x.srn", "x.srn", false},
        {"an old file replaced through /proc/self/fd/3", "c", "in /proc/self/fd/3/x.srn", "x.srn", true},
        {"inflated into a subfolder through /dev/fd/3", "i", "in /dev/fd/3/sub/x.txt", "sub/x.txt", true},
        {"read from a file through /dev/fd/3", "i", "/dev/fd/3/sub/x.srn out", "sub/x.srn", true},
        {"standard output is no folder", "c", "in /dev/stdout/x", nullptr, false},
        {"the folder itself is no file", "c", "in /dev/fd/3/", nullptr, false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const bool compress = std::string(row.mode) == "c";
        const bool readsTarget = std::string(row.names).rfind("/dev/fd/3", 0) == 0;
        writeFile(dir / "in", compress ? kAbc : kAbcFile);
        ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "folder/sub").c_str(), 0755), 0);
        const std::string target = row.target == nullptr ? "" : dir / (std::string("folder/") + row.target);
        if (row.exists) writeFile(target, readsTarget ? kAbcFile : "old content");
        const ino_t before = row.exists ? inode(target) : 0;
        writeFile(dir / "names", std::string(row.names) + "\n");
        const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
        const int folder = open((dir / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        RunOptions options = onDescriptors(dir.path(), names);
        options.three = folder;
        const RunResult r = Running(row.mode, options).finish();
        close(names);
        close(folder);
        if (row.target == nullptr) {
            EXPECT_EQ(r.out, failedRun(row.mode, cannotBeWritten(std::string(row.names).substr(3)))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(listing(dir / "folder"), std::vector<std::string>{"sub"}) << row.what;
            continue;
        }
        EXPECT_EQ(r.out, compress ? compressedRun(-500) : inflatedRun()) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
        if (readsTarget) {
            EXPECT_EQ(readFile(dir / "out"), kAbc) << row.what;
        } else {
            ASSERT_TRUE(fileExists(target)) << row.what;
            EXPECT_EQ(readFile(target), compress ? kAbcFile : kAbc) << row.what;
            if (row.exists) {
                EXPECT_NE(inode(target), before) << row.what << ": written into, not replaced";
            }
        }
        EXPECT_TRUE(leftovers(dir / "folder").empty()) << row.what;
        EXPECT_TRUE(leftovers(dir / "folder/sub").empty()) << row.what;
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

// The pipe carries the names and right behind them the input as /dev/stdin,
// in one write: the reading of the names takes nothing of the data.
TEST(DescriptorInputs, TheNamesAndThenTheDataOnOnePipe) {
    // More than any block a reader takes ahead.
    const std::string text = linesOfText(10000);
    ScratchDir dir;
    writeFile(dir / "text", text);
    ASSERT_EQ(runSornel("c", "text text.srn\n", {dir.path().c_str()}).status, 0);
    const std::string compressedText = readFile(dir / "text.srn");
    const struct {
        const char* mode;
        std::string data;
        std::string written;
    } rows[] = {
        {"c", text, compressedText},
        {"i", compressedText, text},
    };
    for (const auto& row : rows) {
        const RunResult r = runSornel(row.mode, std::string("/dev/stdin out\n") + row.data, {dir.path().c_str()});
        EXPECT_EQ(r.status, 0) << row.mode << r.out;
        EXPECT_EQ(difference(readFile(dir / "out"), row.written), "") << row.mode;
    }
}

}  // namespace
