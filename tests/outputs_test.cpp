// SPDX-License-Identifier: BSD-2-Clause
// Outputs that cannot be written (a full device, a missing folder, a
// folder; links that lead nowhere are in links_test.cpp) or are cut short by
// the file size limit, and a device written directly; an append-only
// folder. Each failure is reported and leaves the files as they were.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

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

struct WriteFailure {
    const char* what;
    const char* mode;
    const char* output;
    // Prepares the scratch folder; false when the machine cannot.
    std::function<bool(const ScratchDir&)> setup;
    int error;  // the system's reason, said on standard error
};

// A failing case prints as its row, not as the bytes of the record.
std::ostream& operator<<(std::ostream& os, const WriteFailure& c) { return os << c.what; }

class OutputCannotBeWritten : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(OutputCannotBeWritten, IsReportedAndLeavesNothingBehind) {
    const WriteFailure& c = GetParam();
    ScratchDir dir;
    if (!c.setup(dir)) GTEST_SKIP() << "cannot prepare: " << c.what;
    const std::string input = writeAbcInput(dir, c.mode);
    const std::string before = readFile(dir / input);

    RunOptions options;
    options.workdir = dir.path().c_str();
    options.captureErrors = true;
    const RunResult r = runSornel(c.mode, input + " " + c.output + "\n", options);
    EXPECT_EQ(r.out, failedRun(c.mode, cannotBeWritten(c.output)));
    // Told apart by the reason alone.
    EXPECT_EQ(r.err, "sornel: " + std::string(c.output) + ": " + std::strerror(c.error) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / input), before);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    EXPECT_FALSE(fileExists(dir / "newname"));
}

bool nothingToPrepare(const ScratchDir&) { return true; }

bool fullDevice(const ScratchDir& dir) { return makeDevice(dir / "full", 7); }

INSTANTIATE_TEST_SUITE_P(
    Files, OutputCannotBeWritten,
    ::testing::Values(WriteFailure{"compress into a full device", "c", "full", fullDevice, ENOSPC},
                      WriteFailure{"inflate into a full device", "i", "full", fullDevice, ENOSPC},
                      WriteFailure{"compress into a missing folder", "c", "missing/out.srn", nothingToPrepare, ENOENT},
                      WriteFailure{"inflate into a missing folder", "i", "missing/out.txt", nothingToPrepare, ENOENT},
                      WriteFailure{"compress into a folder", "c", ".", nothingToPrepare, EISDIR},
                      // Catches a name ending in "/" made as a file without it.
                      WriteFailure{"compress into a new name ending in a slash", "c", "newname/", nothingToPrepare,
                                   ENOENT}),
    [](const ::testing::TestParamInfo<WriteFailure>& param) { return testNameOf(param.param.what); });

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
        const std::string input = writeAbcInput(dir, mode);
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

}  // namespace

namespace {

// Sets or clears the append-only flag of the folder `path` (chattr +a, -a);
// false where the file system or our rights do not allow it.
bool setAppendOnly(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return set;
}

// An append-only folder in a scratch folder, made writable again at the end
// so that the scratch folder can be removed.
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(const ScratchDir& dir) : path_(dir / "kept") {
        mkdir(path_.c_str(), 0755);
        writeFile(path_ + "/old", "old content");
        ready_ = setAppendOnly(path_, true);
    }
    ~AppendOnlyFolder() { setAppendOnly(path_, false); }
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;
    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ready_ = false;
};

}  // namespace

// A folder in which names can be made but never removed or renamed (chattr
// +a): a new output is made there, as a file made by O_CREAT would be, and an
// existing one is refused before anything is written, since its replacement
// would leave a temporary file nobody can remove. Catches the leftover
// ".sornel.XXXXXX" of every run there.
TEST(OutputFolder, AnAppendOnlyFolderGetsNewFilesAndNoLeftovers) {
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        const std::string input = writeAbcInput(dir, mode);
        AppendOnlyFolder kept(dir);
        if (!kept.ready()) GTEST_SKIP() << "the append-only flag cannot be set here (needs root and a file system that has it)";
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.captureErrors = true;
        const RunResult made = runSornel(mode.c_str(), input + " kept/new\n", options);
        EXPECT_EQ(made.status, 0) << mode << made.out;
        EXPECT_EQ(readFile(kept.path() + "/new"), mode == "c" ? kAbcFile : kAbc) << mode;
        const RunResult replaced = runSornel(mode.c_str(), input + " kept/old\n", options);
        EXPECT_EQ(replaced.out, failedRun(mode, cannotBeWritten("kept/old"))) << mode;
        EXPECT_EQ(replaced.err, "sornel: kept/old: " + std::string(std::strerror(EPERM)) + "\n") << mode;
        EXPECT_EQ(replaced.status, 1) << mode;
        EXPECT_EQ(readFile(kept.path() + "/old"), "old content") << mode;
        EXPECT_EQ(listing(kept.path()), (std::vector<std::string>{"new", "old"})) << mode;
    }
}
