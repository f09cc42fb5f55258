// Reading and writing files through the program: inputs that cannot be read,
// outputs that cannot be written or are cut short, outputs that are devices,
// FIFOs or symbolic links, and the permissions of what is written.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// A character device node of major 1 (3 is null, 7 is full), made in the
// scratch folder so that no device of the machine is ever written. False when
// it cannot be made or does not act as a device there (a nodev mount).
bool makeDevice(const std::string& path, unsigned minor) {
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const char byte = 'x';
    const ssize_t n = write(fd, &byte, 1);
    close(fd);
    return minor == 7 ? n < 0 && errno == ENOSPC : n == 1;
}

// The input of each mode, named in.txt or in.srn.
std::string writeInput(const ScratchDir& dir, const std::string& mode) {
    const std::string name = mode == "c" ? "in.txt" : "in.srn";
    writeFile(dir / name, mode == "c" ? kAbc : kAbcFile);
    return name;
}

struct WriteFailure {
    const char* what;
    const char* mode;
    const char* output;
    // Prepares the scratch folder; false when the machine cannot.
    std::function<bool(const ScratchDir&)> setup;
};

// A failing case prints as its row, not as the bytes of the record.
std::ostream& operator<<(std::ostream& os, const WriteFailure& c) { return os << c.what; }

class OutputCannotBeWritten : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(OutputCannotBeWritten, IsReportedAndLeavesNothingBehind) {
    const WriteFailure& c = GetParam();
    ScratchDir dir;
    if (!c.setup(dir)) GTEST_SKIP() << "cannot prepare: " << c.what;
    const std::string input = writeInput(dir, c.mode);
    const std::string before = readFile(dir / input);

    const RunResult r = runSornel(c.mode, input + " " + c.output + "\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun(c.mode, cannotBeWritten(c.output)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / input), before);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

bool nothingToPrepare(const ScratchDir&) { return true; }

bool fullDevice(const ScratchDir& dir) { return makeDevice(dir / "full", 7); }

bool linkLoop(const ScratchDir& dir) {
    return symlink("loop2", (dir / "loop1").c_str()) == 0 && symlink("loop1", (dir / "loop2").c_str()) == 0;
}

bool linkIntoMissingFolder(const ScratchDir& dir) { return symlink("gone/out", (dir / "link").c_str()) == 0; }

INSTANTIATE_TEST_SUITE_P(
    Files, OutputCannotBeWritten,
    ::testing::Values(WriteFailure{"compress into a full device", "c", "full", fullDevice},
                      WriteFailure{"inflate into a full device", "i", "full", fullDevice},
                      WriteFailure{"compress into a missing folder", "c", "missing/out.srn", nothingToPrepare},
                      WriteFailure{"inflate into a missing folder", "i", "missing/out.txt", nothingToPrepare},
                      WriteFailure{"compress into a folder", "c", ".", nothingToPrepare},
                      WriteFailure{"compress into a loop of links", "c", "loop1", linkLoop},
                      WriteFailure{"inflate through a link into a missing folder", "i", "link", linkIntoMissingFolder}),
    [](const ::testing::TestParamInfo<WriteFailure>& param) { return testNameOf(param.param.what); });

TEST(InputCannotBeRead, AFolderAsInputIsReportedInBothModes) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    for (const std::string mode : {"c", "i"}) {
        const RunResult r = runSornel(mode.c_str(), "sub out\n", {dir.path().c_str()});
        EXPECT_EQ(r.out, failedRun(mode, cannotBeRead("sub"))) << mode;
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_FALSE(fileExists(dir / "out")) << mode;
    }
}

// An endless input (a zero device) is read only as far as the largest file a
// mode accepts, then refused: the run ends.
TEST(InputCannotBeRead, AnEndlessInputIsReadNoFurtherThanTheLimit) {
    ScratchDir dir;
    if (mknod((dir / "zero").c_str(), S_IFCHR | 0444, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
    const int fd = open((dir / "zero").c_str(), O_RDONLY);
    if (fd < 0) GTEST_SKIP() << "device nodes do not work here";
    close(fd);
    RunResult r = runSornel("c", "zero out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("c", tooLargeToCompress("zero")));
    EXPECT_EQ(r.status, 1);
    r = runSornel("i", "zero out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("i", notValid("zero")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir / "out"));
}

// The input changes between the counting read and the encoding read: the
// stored counts would not be those of the encoded bytes, so nothing is
// written.
TEST(InputChanged, BetweenTheTwoReadsIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string largest(kMaxBytes, 'a');
    struct Change {
        const char* what;
        std::string before;
        std::function<void(const std::string&)> change;
    };
    const Change changes[] = {
        {"the same size, one byte other", "abc", [](const std::string& in) { writeFile(in, "abd"); }},
        {"grown by a byte the table has", "abc", [](const std::string& in) { writeFile(in, "abcc"); }},
        {"shrunk by a byte", "abc", [](const std::string& in) { writeFile(in, "ab"); }},
        {"grown by one byte past the limit", largest, [&](const std::string& in) { writeFile(in, largest + "a"); }},
        {"removed", "abc", [](const std::string& in) { unlink(in.c_str()); }},
    };
    for (const Change& c : changes) {
        ScratchDir dir;
        writeFile(dir / "in", c.before);
        const std::unique_ptr<Data> d = freshRecord();
        std::strcpy(d->inputfile, (dir / "in").c_str());
        std::strcpy(d->compfile, (dir / "out").c_str());
        d->getProbs();
        d->sortProbs();
        d->genCodes();
        c.change(dir / "in");
        EXPECT_EXIT(d->storeData(), ::testing::ExitedWithCode(1), "") << c.what;
        EXPECT_FALSE(fileExists(dir / "out")) << c.what;
    }
}

// A FIFO gives its bytes once: they are compressed from the counting read,
// without waiting at the FIFO for a second writer.
TEST(InputFifo, IsReadOnceAndCompressed) {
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

// A write cut short by the file size limit, into the very file that was
// read: the file keeps its old content and no temporary file stays.
TEST(OutputCutShort, TheInputNamedAsOutputSurvivesAFileSizeLimit) {
    const std::string text = linesOfText(10000);
    struct Case {
        const char* mode;
        std::string content;
        long limit;
    };
    ScratchDir made;
    writeFile(made / "text", text);
    ASSERT_EQ(runSornel("c", "text text.srn\n", {made.path().c_str()}).status, 0);
    const std::string compressed = readFile(made / "text.srn");
    ASSERT_GT(compressed.size(), 100u);
    const Case cases[] = {
        {"c", text, 100},
        {"c", text, 0},
        {"i", compressed, static_cast<long>(compressed.size())},  // the inflated text is larger
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        writeFile(dir / "f", c.content);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.fileSizeLimit = c.limit;
        const RunResult r = runSornel(c.mode, "f f\n", options);
        EXPECT_EQ(r.out, failedRun(c.mode, cannotBeWritten("f"))) << c.mode << " " << c.limit;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(dir / "f"), c.content) << c.mode << " " << c.limit;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << c.mode << " " << c.limit;
    }
}

TEST(OutputDevice, ANullDeviceIsWrittenDirectlyAndStaysADevice) {
    ScratchDir dir;
    if (!makeDevice(dir / "null", 3)) GTEST_SKIP() << "cannot make a device node here";
    for (const std::string mode : {"c", "i"}) {
        const std::string input = writeInput(dir, mode);
        const RunResult r = runSornel(mode.c_str(), input + " null\n", {dir.path().c_str()});
        EXPECT_EQ(r.status, 0) << mode << r.out;
        if (mode == "c") {
            EXPECT_EQ(r.out, compressedRun(-500));
        }
        struct stat st;
        ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << mode;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// The program writes into a FIFO only once a reader has opened it.
TEST(OutputDevice, AFifoIsWrittenDirectly) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string mode : {"c", "i"}) {
        const std::string input = writeInput(dir, mode);
        std::string received;
        std::atomic<bool> finished{false};
        std::thread reader([&] {
            const int fd = open((dir / "fifo").c_str(), O_RDONLY);
            if (fd >= 0) {
                char buf[4096];
                ssize_t n;
                while ((n = read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
                close(fd);
            }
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

struct LinkCase {
    const char* what;
    const char* link;        // the name given as output
    const char* linkTarget;  // what the link holds
    const char* target;      // the file it ends at, from the scratch folder
    bool targetExists;
};

TEST(OutputLink, TheTargetIsWrittenAndTheLinkStaysALink) {
    const LinkCase cases[] = {
        {"a link to a file that does not exist yet", "out", "target.srn", "target.srn", false},
        {"a link to an existing file", "out", "target.srn", "target.srn", true},
        {"a relative link in a subfolder is relative to it", "sub/out", "target.srn", "sub/target.srn", true},
        {"a link to a link", "out", "middle", "target.srn", true},
    };
    for (const LinkCase& c : cases) {
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink(c.linkTarget, (dir / c.link).c_str()), 0);
        if (std::string(c.linkTarget) == "middle") {
            ASSERT_EQ(symlink("target.srn", (dir / "middle").c_str()), 0);
        }
        if (c.targetExists) {
            writeFile(dir / c.target, "old content");
            chmod((dir / c.target).c_str(), 0604);
        }
        writeFile(dir / "in.txt", kAbc);
        const RunResult r = runSornel("c", std::string("in.txt ") + c.link + "\n", {dir.path().c_str()});
        EXPECT_EQ(r.out, compressedRun(-500)) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        ASSERT_TRUE(fileExists(dir / c.target)) << c.what;
        EXPECT_EQ(readFile(dir / c.target), kAbcFile) << c.what;
        if (c.targetExists) {
            EXPECT_EQ(modeOf(dir / c.target), 0604u) << c.what;
        }
        struct stat st;
        ASSERT_EQ(lstat((dir / c.link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
        char held[256] = {};
        ASSERT_GT(readlink((dir / c.link).c_str(), held, sizeof held - 1), 0);
        EXPECT_STREQ(held, c.linkTarget) << c.what;
    }
}

// The umask is the process's: set it around one run and put it back.
RunResult runWithUmask(mode_t mask, const char* mode, const std::string& input, const ScratchDir& dir) {
    const mode_t saved = umask(mask);
    const RunResult r = runSornel(mode, input, {dir.path().c_str()});
    umask(saved);
    return r;
}

TEST(OutputMode, ANewFileGetsTheUsualModeUnderTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}, mode_t{0777}}) {
        for (const std::string mode : {"c", "i"}) {
            ScratchDir dir;
            const std::string input = writeInput(dir, mode);
            const RunResult r = runWithUmask(mask, mode.c_str(), input + " out\n", dir);
            EXPECT_EQ(r.status, 0) << mode << " umask " << mask;
            EXPECT_EQ(modeOf(dir / "out"), 0666 & ~mask) << mode << " umask " << mask;
        }
    }
}

TEST(OutputMode, AReplacedFileKeepsItsMode) {
    // The setuid and setgid bits too, which a change of owner clears.
    for (const mode_t kept : {mode_t{0604}, mode_t{0755}, mode_t{0600}, mode_t{0444}, mode_t{04755}, mode_t{02755},
                              mode_t{06750}}) {
        for (const std::string mode : {"c", "i"}) {
            // Root may replace a write-protected file; anyone else is refused.
            if (kept == 0444 && geteuid() != 0) continue;
            ScratchDir dir;
            const std::string input = writeInput(dir, mode);
            writeFile(dir / "out", "old content");
            ASSERT_EQ(chmod((dir / "out").c_str(), kept), 0);
            const RunResult r = runWithUmask(077, mode.c_str(), input + " out\n", dir);
            EXPECT_EQ(r.status, 0) << mode << " " << kept << r.out;
            EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc);
            EXPECT_EQ(modeOf(dir / "out"), kept) << mode;
        }
    }
}

// Root passes every permission check, so these need an ordinary user.
TEST(OutputRights, AWriteProtectedFileIsRefusedAndKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    ScratchDir dir;
    const std::string input = writeInput(dir, "c");
    writeFile(dir / "out", "old content");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0444), 0);
    const RunResult r = runSornel("c", input + " out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "out"), "old content");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(OutputRights, AFolderWithoutTheRightToWriteIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    ScratchDir dir;
    const std::string input = writeInput(dir, "i");
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
    const RunResult r = runSornel("i", input + " locked/out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("i", cannotBeWritten("locked/out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir / "locked/out"));
    chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
