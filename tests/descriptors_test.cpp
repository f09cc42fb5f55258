// SPDX-License-Identifier: BSD-2-Clause
// Names that lead to the program's own descriptors (/dev/stdin, /dev/stdout,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N) and through the kernel's
// links of other processes to their folders and files: outputs are written
// where they stand, inputs read from where they stand, and another process's
// file only where its link's text names the very file in our view; a name
// through a descriptor of a folder is a file in it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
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

// A run in `dir`, where the system's files are out of its reach.
RunOptions shieldedIn(const ScratchDir& dir) {
    RunOptions options;
    options.workdir = dir.path().c_str();
    shieldSystemFiles(options, dir);
    return options;
}

// A shielded run in `dir` whose standard input is the test's descriptor
// `in`: the names, and the data where a row says so.
RunOptions onDescriptors(const ScratchDir& dir, int in) {
    RunOptions options = shieldedIn(dir);
    options.in = in;
    return options;
}

// The outputs name /dev/stdout, /dev/fd/N and the kernel's links in /proc.
// Those that name a file of /dev are shielded; those of other processes in
// /proc are not (no one can replace a file there, its links lead to the
// test's own files, and as nobody the program could not read a link of the
// test's child). The system's links must be as they were after each test.
class DescriptorOutputs : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(systemLinks(), before_) << "a file of the system was replaced"; }

private:
    const std::string before_ = systemLinks();
};

// Another process, the test's child, holding a descriptor on a file, in a
// mount namespace of its own with a file system of its own over
// `dir`/inside where asked: the file of the same name that it writes there
// is not ours. Killed at destruction.
class OtherProcess {
public:
    // `file` is opened, made if missing, as the child's standard output and
    // given `content`; nullptr: none.
    OtherProcess(const ScratchDir& dir, bool ownNamespace, const char* file, const std::string& content) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            bool made = !ownNamespace || (unshare(CLONE_NEWNS) == 0 &&
                                          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                          mount("none", (dir / "inside").c_str(), "tmpfs", 0, nullptr) == 0);
            if (made && file != nullptr) {
                const int fd = open((dir / file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                made = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                       dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
            }
            const char verdict = made ? 'y' : 'n';
            if (write(ready[1], &verdict, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char verdict = 'n';
        ready_ = pid_ > 0 && read(ready[0], &verdict, 1) == 1 && verdict == 'y';
        close(ready[0]);
    }
    ~OtherProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool ready() const { return ready_; }
    std::string proc() const { return "/proc/" + std::to_string(pid_); }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --- outputs ------------------------------------------------------------------------

// An output descriptor of ours is written where it stands: nothing renamed,
// nothing truncated, appended to where it was opened for appending.
TEST_F(DescriptorOutputs, AreWrittenWhereTheyStand) {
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
        // Catches /proc/thread-self/fd not taken for our own descriptors: the target would be replaced.
        {"appended to, /proc/thread-self/fd/3", "c", "/proc/thread-self/fd/3", O_WRONLY | O_APPEND, 0, false,
         kOld + kAbcFile},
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
        RunOptions options = onDescriptors(dir, names);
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

TEST_F(DescriptorOutputs, APipeOnDescriptor3IsWrittenDirectly) {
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
        RunOptions options = shieldedIn(dir);
        options.three = out[1];
        Running child(row.mode, options);
        close(out[1]);
        child.type(std::string("in ") + row.output + "\n");
        const RunResult r = child.finish();
        // The few bytes fit the pipe: the run did not wait for this reader.
        const std::string received = readAndClose(out[0]);
        EXPECT_EQ(r.status, 0) << row.mode << " " << row.output << r.out;
        EXPECT_EQ(received, row.written) << row.mode << " " << row.output;
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A pipe of ours that the parent set non-blocking, as event loops do, and
// filled: each write waits until its reader makes room. Catches the texts
// on standard output and the reason on standard error dropped (EAGAIN taken
// for a failed write), and the data for /dev/fd/3 refused with
// " cannot be written".
TEST_F(DescriptorOutputs, AFullNonBlockingPipeIsWrittenOnceItHasRoom) {
    enum Pipe { standardOutput, standardError, descriptor3 };
    const struct {
        const char* what;
        const char* mode;
        const char* names;
        Pipe pipe;
        std::string written;  // into the pipe, after what filled it
        int status;
    } rows[] = {
        {"the texts on standard output", "c", "in out\n", standardOutput, compressedRun(-500), 0},
        {"the reason on standard error", "c", "missing out\n", standardError,
         "sornel: missing: " + std::string(std::strerror(ENOENT)) + "\n", 1},
        {"the data for /dev/fd/3", "i", "in.srn /dev/fd/3\n", descriptor3, kAbc, 0},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in", kAbc);
        writeFile(dir / "in.srn", kAbcFile);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
        ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
        std::string filler;
        const std::string block(512, 'x');
        for (ssize_t n; (n = write(out[1], block.data(), block.size())) > 0;) {
            filler.append(block, 0, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(errno, EAGAIN);
        RunOptions options = shieldedIn(dir);
        const int end = out[1];
        if (row.pipe == standardOutput) options.out = end;
        if (row.pipe == standardError) options.prepare = [end] { dup2(end, STDERR_FILENO); };
        if (row.pipe == descriptor3) options.three = end;
        Running child(row.mode, options);
        close(out[1]);
        child.type(row.names);
        // The program finds the pipe full, then its reader comes.
        usleep(300000);
        const std::string received = readAndClose(out[0]);
        const RunResult r = child.finish();
        EXPECT_EQ(r.status, row.status) << row.what << r.out;
        ASSERT_GE(received.size(), filler.size()) << row.what;
        EXPECT_EQ(received.compare(0, filler.size(), filler), 0) << row.what;
        EXPECT_EQ(received.substr(filler.size()), row.written) << row.what;
        if (row.pipe == standardOutput) {
            EXPECT_EQ(readFile(dir / "out"), kAbcFile) << row.what;
        }
        if (row.pipe == descriptor3) {
            EXPECT_EQ(r.out, inflatedRun()) << row.what;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// A name through our own descriptor of a folder (3<folder) names a file in
// that folder: written there by the replace sequence, as any output is (a
// new file, the old one replaced), or read as an input. A descriptor of
// anything but a folder has no parts behind it.
TEST_F(DescriptorOutputs, ANameThroughADescriptorOfAFolderIsAFileInIt) {
    const struct {
        const char* what;
        const char* mode;
        const char* names;   // the two names typed; the refused rows start with the input "in "
        const char* target;  // in the folder, written or read; nullptr: the output is refused
        bool exists;         // the target is there before the run
        const char* output = "out";  // where an input through it is inflated to, from the scratch folder
    } rows[] = {
        {"a new file through /dev/fd/3", "c", "in /dev/fd/3/x.srn", "x.srn", false},
        {"an old file replaced through /proc/self/fd/3", "c", "in /proc/self/fd/3/x.srn", "x.srn", true},
        {"inflated into a subfolder through /dev/fd/3", "i", "in /dev/fd/3/sub/x.txt", "sub/x.txt", true},
        {"read from a file through /dev/fd/3", "i", "/dev/fd/3/sub/x.srn out", "sub/x.srn", true},
        // Catches the walk going on in descriptor 3 itself, closed at the walk's end.
        {"read and written through /dev/fd/3 in one run", "i", "/dev/fd/3/sub/x.srn /dev/fd/3/x.txt", "sub/x.srn",
         true, "folder/x.txt"},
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
        RunOptions options = onDescriptors(dir, names);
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
            EXPECT_EQ(readFile(dir / row.output), kAbc) << row.what;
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

// A descriptor that is not open, or one of ours with more parts behind it
// (it is no folder): refused, and the file on descriptor 3 left as it was.
TEST_F(DescriptorOutputs, ThoseThatCannotBeWrittenAreRefused) {
    const char* const rows[] = {
        // Descriptor 9 is closed in every run.
        "/dev/fd/9",
        // These two catch our own descriptor accepted with parts behind it.
        "/dev/stdout/x",
        "/dev/fd/3/",
    };
    for (const char* output : rows) {
        ScratchDir dir;
        writeFile(dir / "in", kAbc);
        writeFile(dir / "target", "old content");
        writeFile(dir / "names", std::string("in ") + output + "\n");
        const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
        const int target = open((dir / "target").c_str(), O_WRONLY | O_CLOEXEC);
        RunOptions options = onDescriptors(dir, names);
        options.three = target;
        const RunResult r = Running("c", options).finish();
        close(names);
        close(target);
        EXPECT_EQ(r.out, failedRun("c", cannotBeWritten(output))) << output;
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(readFile(dir / "target"), "old content") << output;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << output;
    }
}

// A folder reached through the kernel's link of another process
// (/proc/PID/root, /proc/PID/cwd) is that process's folder, which in another
// mount namespace is not the one its link's text names in ours: the output
// goes into the process's folder, never into ours of the same name.
TEST_F(DescriptorOutputs, AFolderOfAnotherMountNamespaceIsTheOneWritten) {
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "inside").c_str(), 0755), 0);
    writeFile(dir / "inside/target", "ours");
    writeFile(dir / "in", kAbc);
    const OtherProcess other(dir, true, "inside/target", "theirs");
    if (!other.ready()) GTEST_SKIP() << "a mount namespace of its own cannot be made here";
    const std::string theirs = other.proc() + "/root" + dir.path() + "/inside/target";
    const RunResult r = runSornel("c", "in " + theirs + "\n", {dir.path().c_str()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(theirs), kAbcFile) << "the other process's file";
    EXPECT_EQ(readFile(dir / "inside/target"), "ours");
}

// Another process's descriptor on a file, /proc/PID/fd/1: its link's text
// names the file, which is written as any file of that name, and only if
// that name reaches in our view the very file the descriptor is on.
TEST_F(DescriptorOutputs, AnotherProcesssDescriptorIsItsFileByName) {
    const struct {
        const char* what;
        bool ownNamespace;
        const char* file;  // the child's standard output, from the scratch folder
        bool written;      // else refused, and ours of that name as it was
    } rows[] = {
        // Catches any /proc/PID/fd/N taken for one of ours: our standard output would get the bytes.
        {"a file another process writes to", false, "theirs", true},
        // Catches the text of a kernel link to a file taken for a pipe's "pipe:[N]".
        {"a file named a:b", false, "a:b", true},
        // Catch the check dropped that the link's text reaches the same file, here and for a missing file.
        {"a file of its own mount namespace whose path is a file of ours", true, "inside/target", false},
        {"a file of its own mount namespace whose path is missing in ours", true, "inside/theirs", false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "inside").c_str(), 0755), 0);
        writeFile(dir / "inside/target", "ours");
        writeFile(dir / "in", kAbc);
        const OtherProcess other(dir, row.ownNamespace, row.file, "their content");
        if (!other.ready()) {
            ASSERT_TRUE(row.ownNamespace) << row.what;
            GTEST_SKIP() << "a mount namespace of its own cannot be made here: " << row.what;
        }
        const std::string output = other.proc() + "/fd/1";
        const RunResult r = runSornel("c", "in " + output + "\n", {dir.path().c_str()});
        if (row.written) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(readFile(dir / row.file), kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten(output))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(readFile(dir / "inside/target"), "ours") << row.what;
            EXPECT_FALSE(fileExists(dir / "inside/theirs")) << row.what;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
        EXPECT_TRUE(leftovers(dir / "inside").empty()) << row.what;
    }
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
        const RunResult r = Running(row.mode, onDescriptors(dir, script)).finish();
        close(script);
        EXPECT_EQ(r.status, 0) << row.mode << " " << row.input << r.out;
        EXPECT_EQ(readFile(dir / "out"), row.written) << row.mode << " " << row.input;
    }
}

// Another process's pipe, /proc/PID/fd/0 of a child whose standard input it
// is: only the kernel can follow that link, and the input is read through
// it, once, as any pipe.
TEST(DescriptorInputs, AnotherProcesssPipeIsRead) {
    const struct {
        const char* mode;
        std::string data;
        std::string written;
    } rows[] = {
        {"c", kAbc, kAbcFile},
        {"i", kAbcFile, kAbc},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        int pipeline[2];
        int ready[2];
        ASSERT_EQ(pipe(pipeline), 0);
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (dup2(pipeline[0], STDIN_FILENO) != STDIN_FILENO) _exit(1);
            close(pipeline[0]);
            close(pipeline[1]);
            close(ready[0]);
            // Says that its standard input is the pipe now, and waits.
            if (write(ready[1], "r", 1) != 1) _exit(1);
            close(ready[1]);
            pause();
            _exit(0);
        }
        ASSERT_GT(child, 0);
        close(pipeline[0]);
        close(ready[1]);
        char said = 0;
        ASSERT_EQ(read(ready[0], &said, 1), 1) << "the child did not take the pipe";
        close(ready[0]);
        // Written whole and closed: the pipe holds the data and its end.
        ASSERT_EQ(write(pipeline[1], row.data.data(), row.data.size()), static_cast<ssize_t>(row.data.size()));
        close(pipeline[1]);
        const std::string input = "/proc/" + std::to_string(child) + "/fd/0";
        const RunResult r = runSornel(row.mode, input + " out\n", {dir.path().c_str()});
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(r.out, std::string(row.mode) == "c" ? compressedRun(-500) : inflatedRun()) << row.mode;
        EXPECT_EQ(r.status, 0) << row.mode;
        EXPECT_EQ(readFile(dir / "out"), row.written) << row.mode;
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
    const std::string kLines = "first line\nsecond\n";
    const struct {
        const char* mode;
        const char* names;  // and the blank behind them
        std::string data;
        std::string written;
    } rows[] = {
        {"c", "/dev/stdin out\n", text, compressedText},
        {"i", "/dev/stdin out\n", compressedText, text},
        // Catches the rest of the line dropped on a pipe too, as it is on a terminal.
        {"c", "/dev/stdin out ", kLines, compressInMemory(kLines).file},
    };
    for (const auto& row : rows) {
        const RunResult r = runSornel(row.mode, row.names + row.data, {dir.path().c_str()});
        EXPECT_EQ(r.status, 0) << row.mode << r.out;
        EXPECT_EQ(difference(readFile(dir / "out"), row.written), "") << row.mode;
    }
}

}  // namespace
