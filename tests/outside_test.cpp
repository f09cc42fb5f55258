// Runs set up the way an unusual or hostile caller sets them up: signals the
// caller ignores, the names and the data on one pipe, an output pipe on
// another descriptor, links planted in shared folders, a folder without the
// right to read it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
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

// Whether the process `pid` catches `sig`, from its status in /proc.
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
    return false;
}

// --- signals ----------------------------------------------------------------------

// A FIFO as the output holds the run in its open, with the cleanup handlers
// in place, until a reader comes: the signal arrives while the output is
// being written.
TEST(OutsideSignals, ASignalTheCallerIgnoresStaysIgnored) {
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
        // SIGTERM is never ignored here: once it is caught, the guard is in.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!catches(child.pid(), SIGTERM) && std::chrono::steady_clock::now() < deadline) usleep(1000);
        ASSERT_TRUE(catches(child.pid(), SIGTERM)) << row.what;
        kill(child.pid(), row.sent);
        std::string received;
        if (row.survives) {
            const int fd = open((dir / "fifo").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            char buf[256];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
            close(fd);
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
    }
}

// --- the names and the data on one standard input ---------------------------------

// The pipe carries the names and right behind them the input as /dev/stdin,
// in one write: the reading of the names takes nothing of the data.
TEST(OutsideStreams, TheNamesAndThenTheDataOnOnePipe) {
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

// A regular file as standard input is left just behind the blank that ends
// the second name, for whatever reads it next.
TEST(OutsideStreams, AFileAsStandardInputIsLeftBehindTheSecondName) {
    ScratchDir dir;
    writeFile(dir / "in.txt", kAbc);
    const std::string names = "in.txt\n out.srn\nthe rest";
    writeFile(dir / "names", names);
    const int fd = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.in = fd;
    const RunResult r = Running("c", options).finish();
    // The program's standard input shares this file offset.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(names.find("the rest")));
    close(fd);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir / "out.srn"), kAbcFile);
}

// --- an output pipe on another descriptor -------------------------------------------

TEST(OutsideStreams, APipeOnDescriptor3IsWrittenDirectly) {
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

// --- links in shared folders ----------------------------------------------------------

// A link in a sticky folder that everyone may write to is followed only when
// it is ours or the folder owner's: another user may have planted it there.
TEST(OutsideLinks, ALinkPlantedInASharedFolderIsNotFollowed) {
    const uid_t kOther = geteuid() == 65534 ? 65533 : 65534;
    const struct {
        const char* what;
        mode_t folderMode;
        bool otherOwnsLink;
        bool otherOwnsFolder;
        const char* link;    // made in the folder "shared"
        const char* holds;   // what the link holds
        const char* output;  // the name given
        const char* target;  // the file written through the link, if at all
        bool followed;
    } rows[] = {
        {"another user's link in a sticky shared folder", 01777, true, false, "out", "../target", "shared/out", "target", false},
        {"another user's link to a folder on the way", 01777, true, false, "sub", "../real", "shared/sub/out", "real/out", false},
        {"our own link to another user's planted link", 01777, true, false, "out", "../target", "mine", "target", false},
        {"another user's link in a sticky folder of theirs", 01777, true, true, "out", "../target", "shared/out", "target", true},
        {"another user's link in a folder that is not sticky", 0777, true, false, "out", "../target", "shared/out", "target", true},
        {"our own link in a sticky shared folder", 01777, false, false, "out", "../target", "shared/out", "target", true},
        {"our own link to a folder on the way", 01777, false, false, "sub", "../real", "shared/sub/out", "real/out", true},
    };
    std::string notrun;  // rows whose link of another user cannot be made here
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / "shared").c_str(), row.folderMode), 0);
        ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
        const std::string link = dir / (std::string("shared/") + row.link);
        ASSERT_EQ(symlink(row.holds, link.c_str()), 0);
        ASSERT_EQ(symlink("shared/out", (dir / "mine").c_str()), 0);
        if (row.otherOwnsLink && lchown(link.c_str(), kOther, kOther) != 0) {
            notrun += std::string(notrun.empty() ? "" : "; ") + row.what;
            continue;
        }
        if (row.otherOwnsFolder) {
            ASSERT_EQ(chown((dir / "shared").c_str(), kOther, kOther), 0) << row.what;
        }
        writeFile(dir / "target", "old content");
        writeFile(dir / "in.txt", kAbc);
        const RunResult r = runSornel("c", std::string("in.txt ") + row.output + "\n", {dir.path().c_str()});
        if (row.followed) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(readFile(dir / row.target), kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten(row.output))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(readFile(dir / "target"), "old content") << row.what;
            EXPECT_FALSE(fileExists(dir / "real/out")) << row.what;
        }
        EXPECT_TRUE(leftovers(dir / "shared").empty()) << row.what;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
    // Shown as skipped, not passed: the rows that matter most need root.
    if (!notrun.empty()) GTEST_SKIP() << "a link of another user cannot be made here (needs root): " << notrun;
}

// A file or a FIFO that another user put in a sticky folder that everyone may
// write to is neither replaced (the new file would keep that user as its
// owner, and our bytes with it) nor written into (a FIFO hands our bytes to
// whoever reads it): the run is refused, as the kernel's protected_regular
// and protected_fifos would, whatever the system's setting. Ours, or one in
// a folder that is not shared, is written.
TEST(OutsideLinks, AFileOrFifoPlantedInASharedFolderIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
    const uid_t kOther = 65534;
    const struct {
        const char* what;
        mode_t folderMode;
        bool fifo;
        bool othersFile;
        bool written;
    } rows[] = {
        {"another user's file in a sticky shared folder", 01777, false, true, false},
        {"another user's FIFO in a sticky shared folder", 01777, true, true, false},
        {"another user's file in a folder that is not sticky", 0777, false, true, true},
        {"our own file in a sticky shared folder", 01777, false, false, true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / "shared").c_str(), row.folderMode), 0);
        const std::string out = dir / "shared/out";
        int reader = -1;
        if (row.fifo) {
            ASSERT_EQ(mkfifo(out.c_str(), 0622), 0);
            // Held open, so that a write into it would not wait for a reader.
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        } else {
            writeFile(out, "their content");
            ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        }
        if (row.othersFile) {
            ASSERT_EQ(chown(out.c_str(), kOther, kOther), 0) << row.what;
        }
        writeFile(dir / "in.txt", kAbc);
        const RunResult r = runSornel("c", "in.txt shared/out\n", {dir.path().c_str()});
        std::string received;
        if (reader >= 0) {
            char buf[256];
            ssize_t n;
            while ((n = read(reader, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
            close(reader);
        }
        if (row.written) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(readFile(out), kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("shared/out"))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(received, "") << row.what;
            if (!row.fifo) {
                EXPECT_EQ(readFile(out), "their content") << row.what;
            }
        }
        EXPECT_TRUE(leftovers(dir / "shared").empty()) << row.what;
    }
}

// --- rights ---------------------------------------------------------------------------

// A folder of the rights to write and search but not to read is written
// into, as other compressors do; root has every right, so an ordinary user runs it.
TEST(OutsideRights, AFolderWithoutTheRightToReadIsWrittenInto) {
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    ScratchDir dir;
    const std::string program = programCopyIn(dir);
    writeFile(dir / "in.txt", kAbc);
    writeFile(dir / "in.srn", kAbcFile);
    ASSERT_EQ(chmod((dir / "in.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "in.srn").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "unreadable").c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "unreadable").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((dir / "unreadable").c_str(), 0333), 0);
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.program = program;
    options.through = command;
    for (const auto& row : {std::make_pair("c", "in.txt"), std::make_pair("i", "in.srn")}) {
        const RunResult r = runSornel(row.first, std::string(row.second) + " unreadable/out\n", options);
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
        EXPECT_EQ(r.status, 0) << row.first << r.out;
        chmod((dir / "unreadable").c_str(), 0755);
        EXPECT_EQ(readFile(dir / "unreadable/out"), std::string(row.first) == "c" ? kAbcFile : kAbc) << row.first;
        EXPECT_TRUE(leftovers(dir / "unreadable").empty()) << row.first;
        unlink((dir / "unreadable/out").c_str());
        chmod((dir / "unreadable").c_str(), 0333);
    }
    chmod((dir / "unreadable").c_str(), 0755);
}

// A file of another owner, replaced by a user who cannot give the new file
// that owner: the permissions stay but for the setuid and setgid bits, which
// would make the file run with the rights of the user who replaced it. The
// group stays where the user is one of it; else its rights would pass to the
// user's own group, and are dropped instead.
TEST(OutsideRights, AFileWhoseOwnerCannotBeKeptLosesItsSetuidBits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file and run as another user";
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    if (command[0].find("setpriv") == std::string::npos) GTEST_SKIP() << "needs setpriv, to run in a chosen group";
    constexpr gid_t kShared = 54321;  // a group the writer may be one of
    const struct {
        const char* what;
        gid_t group;         // of the replaced file
        mode_t mode;         // of the replaced file
        bool writerInGroup;  // the writer is one of `group`
        gid_t groupAfter;
        mode_t modeAfter;
    } rows[] = {
        {"root's group, of which the writer is not", 0, 06777, false, 65534, 0707},
        {"a group the writer is one of keeps its rights", kShared, 06770, true, kShared, 0770},
        {"a group the writer is not one of loses its rights", kShared, 0666, false, 65534, 0606},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const std::string program = programCopyIn(dir);
        ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0755), 0);
        ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
        writeFile(dir / "theirs/in.txt", kAbc);
        ASSERT_EQ(chmod((dir / "theirs/in.txt").c_str(), 0644), 0);
        writeFile(dir / "theirs/out", "old content");
        ASSERT_EQ(chown((dir / "theirs/out").c_str(), 0, row.group), 0);
        ASSERT_EQ(chmod((dir / "theirs/out").c_str(), row.mode), 0);
        const std::string theirs = dir / "theirs";
        RunOptions options;
        options.workdir = theirs.c_str();
        options.program = program;
        options.through = command;
        if (row.writerInGroup) {
            for (std::string& word : options.through) {
                if (word == "--clear-groups") word = "--groups=" + std::to_string(kShared);
            }
        }
        const RunResult r = runSornel("c", "in.txt out\n", options);
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
        EXPECT_EQ(r.status, 0) << row.what << r.out;
        EXPECT_EQ(readFile(dir / "theirs/out"), kAbcFile) << row.what;
        struct stat st;
        ASSERT_EQ(stat((dir / "theirs/out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << row.what;
        EXPECT_EQ(st.st_gid, row.groupAfter) << row.what;
        EXPECT_EQ(st.st_mode & 07777, row.modeAfter) << row.what;
    }
}

}  // namespace
