// SPDX-License-Identifier: BSD-2-Clause
// Symbolic links in the output's name: the file a link leads to is written
// and the link stays one; a link that leads nowhere is refused; a link that
// another user may have planted in a shared folder, or swapped in for a
// folder once the program looked at it, is not followed; a chain of links
// the walk cannot finish is refused; and after the first look at a name the
// kernel is asked to follow none.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

struct LinkCase {
    const char* what;
    const char* link;        // the name given as output
    const char* linkTarget;  // what the link holds
    const char* target;      // the file it ends at, from the scratch folder
    bool targetExists;
};

TEST(Links, TheTargetIsWrittenAndTheLinkStaysALink) {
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

// A link that leads nowhere: refused as any output that cannot be written,
// and nothing is left behind.
TEST(Links, ALinkThatLeadsNowhereCannotBeWritten) {
    const struct {
        const char* what;
        const char* mode;
        const char* output;
        const char* holds;  // what the link `output` holds
        const char* next;   // what the link it names holds, where it names one
    } rows[] = {
        {"compress into a loop of links", "c", "loop1", "loop2", "loop1"},
        {"inflate through a link into a missing folder", "i", "link", "gone/out", nullptr},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(symlink(row.holds, (dir / row.output).c_str()), 0) << row.what;
        if (row.next != nullptr) {
            ASSERT_EQ(symlink(row.next, (dir / row.holds).c_str()), 0) << row.what;
        }
        const std::string input = writeAbcInput(dir, row.mode);
        const std::string before = readFile(dir / input);
        const RunResult r = runSornel(row.mode, input + " " + row.output + "\n", {dir.path().c_str()});
        EXPECT_EQ(r.out, failedRun(row.mode, cannotBeWritten(row.output))) << row.what;
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(readFile(dir / input), before) << row.what;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// A chain of links whose expansion passes 8192 bytes, though each text is
// shorter than a path may be, ends in /dev/fd/0: standard input, the file of
// the names and the data. The walk cannot finish it, and the name is
// refused; the kernel could follow it, to the file opened afresh at its
// first byte, so nothing may open it by its text instead.
TEST(Links, AChainTheWalkCannotFinishIsRefused) {
    const std::string padding = [] {
        std::string p;
        for (int i = 0; i < 2000; ++i) p += "/.";
        return p;
    }();
    const struct {
        const char* what;
        const char* mode;
        const char* names;  // "chain" is the name of the chain's first link
        bool input;         // the chain is the input, else the output
    } rows[] = {
        {"compress from it", "c", "chain out\n", true},
        {"inflate from it", "i", "chain out\n", true},
        {"compress into it", "c", "in.txt chain\n", false},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(symlink("/dev/fd", (dir / "fd").c_str()), 0);
        ASSERT_EQ(symlink(("fd" + padding).c_str(), (dir / "third").c_str()), 0);
        ASSERT_EQ(symlink(("third" + padding).c_str(), (dir / "second").c_str()), 0);
        ASSERT_EQ(symlink(("second" + padding + "/0").c_str(), (dir / "chain").c_str()), 0);
        writeFile(dir / "in.txt", kAbc);
        const std::string script = std::string(row.names) + (std::string(row.mode) == "c" ? kAbc : kAbcFile);
        writeFile(dir / "script", script);
        const int in = open((dir / "script").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.in = in;
        const RunResult r = Running(row.mode, options).finish();
        close(in);
        EXPECT_EQ(r.out, row.input ? refusedAtNames(prompts(row.mode), notFound("chain"))
                                   : failedRun(row.mode, cannotBeWritten("chain")))
            << row.what;
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_FALSE(fileExists(dir / "out")) << row.what;
        EXPECT_EQ(readFile(dir / "script"), script) << row.what;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

// A link in a sticky folder that everyone may write to is followed only when
// it is ours or the folder owner's: another user may have planted it there.
TEST(Links, ALinkPlantedInASharedFolderIsNotFollowed) {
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
        // Catches a sticky folder counted as shared without the others' right to write.
        {"another user's link in a sticky folder others may not write", 01775, true, false, "out", "../target", "shared/out", "target", true},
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

// A sticky folder that everyone may write to, "shared", holds our folder
// "sub"; another user renames it away and puts a link to "secret" in its
// place right after the program has looked at it. The write must not go
// through that link: the folder once looked at is the one used.
TEST(Links, AFolderSwappedForALinkAfterItsCheckIsNotFollowed) {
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
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.in = names;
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

// The input's last part is swapped for a link to another file right after
// the program looked at it: the open follows no link, and the input is not
// found; the other file is never read.
TEST(Links, AnInputSwappedForALinkAfterItsLookIsNotFollowed) {
    for (const char* mode : {"c", "i"}) {
        ScratchDir dir;
        ScratchDir logs;
        const std::string input = writeAbcInput(dir, mode);
        writeFile(dir / "secret", readFile(dir / input));
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_SWAP=" + input + " " + input + " moved secret");
        const RunResult r = runSornel(mode, input + " out\n", options);
        bool swapped = false;
        for (const auto& call : readCallLog(logs / "calls")) swapped = swapped || (call[0] == "swap" && call[1] == "0");
        ASSERT_TRUE(swapped) << mode << ": the call log did not swap the input";
        EXPECT_EQ(r.out, refusedAtNames(prompts(mode), notFound(input))) << mode;
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_FALSE(fileExists(dir / "out")) << mode;
    }
}

// After the first look at a part of the output's name, the kernel is never
// asked to follow a name: every look and every open is relative to a folder
// descriptor, by one part, and follows no link.
TEST(Links, NoNameIsFollowedByTheKernel) {
    const struct {
        const char* what;
        const char* output;
        bool fifo;  // the output is the FIFO real/fifo, else real/out, a link to the file target
    } rows[] = {
        {"a file reached through links", "./link/out", false},
        // Catches O_NOFOLLOW dropped from the open of an existing FIFO or device.
        {"an existing FIFO, written where it stands", "./link/fifo", true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ScratchDir logs;
        ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
        ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
        ASSERT_EQ(symlink("../target", (dir / "real/out").c_str()), 0);
        ASSERT_EQ(mkfifo((dir / "real/fifo").c_str(), 0644), 0);
        // Held open, so that the program's open of the FIFO does not wait.
        const int reader = open((dir / "real/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        writeFile(dir / "target", "old content");
        writeFile(dir / "in", kAbc);
        writeFile(dir / "names", std::string("in ") + row.output + "\n");
        const int names = open((dir / "names").c_str(), O_RDONLY | O_CLOEXEC);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.in = names;
        options.environment = callLogEnvironment(logs / "calls");
        const RunResult r = Running("c", options).finish();
        close(names);
        const std::string received = readAndClose(reader);
        ASSERT_EQ(r.status, 0) << row.what << r.out;
        EXPECT_EQ(received, row.fifo ? kAbcFile : "") << row.what;
        EXPECT_EQ(readFile(dir / "target"), row.fifo ? "old content" : kAbcFile) << row.what;
        const auto calls = readCallLog(logs / "calls");
        ASSERT_FALSE(calls.empty()) << "the call log was not loaded";
        const std::vector<std::string> parts = {"link", "real", "out", "fifo", "target", "..", row.output, row.output + 2};
        for (const auto& call : calls) {
            const std::string& path = call.back();
            bool ours = path.find('/') != std::string::npos && path != "/";
            for (const std::string& part : parts) ours = ours || path == part;
            if (!ours) continue;
            if (call[0] == "fstatat") {
                EXPECT_NE(std::stoul(call[2].substr(6), nullptr, 8) & AT_SYMLINK_NOFOLLOW, 0u) << row.what << ": " << path;
            } else if (call[0] == "openat") {
                EXPECT_NE(std::stoul(call[4].substr(6), nullptr, 8) & O_NOFOLLOW, 0u) << row.what << ": " << path;
            } else if (call[0] == "stat" || call[0] == "lstat" || call[0] == "open") {
                ADD_FAILURE() << row.what << ": the kernel resolves the name " << path << " in " << call[0];
            }
        }
    }
}

// The walk's limits, each at its edge: as many links as it follows and one
// more, a link's text and the rest of the name as long as the walk holds
// and one byte longer, and a last part as long as a folder's entry may be.
TEST(Links, TheWalkKeepsEachLimitExactly) {
    // Links l1 to l`count`, each naming the next, the last the file target.
    const auto chain = [](const ScratchDir& dir, int count) {
        for (int i = 1; i <= count; ++i) {
            const std::string next = i == count ? "target" : "l" + std::to_string(i + 1);
            if (symlink(next.c_str(), (dir / ("l" + std::to_string(i))).c_str()) != 0) return std::string();
        }
        return std::string("l1");
    };
    // "./" steps, with one "/" more for an odd length: `length` bytes that name the folder they are in.
    const auto steps = [](std::size_t length) {
        std::string s(length % 2, '/');
        for (std::size_t i = 0; i < length / 2; ++i) s += "./";
        return s;
    };
    // The output "a/out": the link a holds "b//./.../" (4095 bytes), and b
    // holds "./.../d" leading to the folder d. When b is followed, its text
    // and what follows it in the walk ("//./...//out") take `total` bytes.
    const auto expansion = [steps](const ScratchDir& dir, std::size_t total) {
        const std::string a = "b/" + steps(4093);
        const std::size_t length = total - (a.size() - 1) - 4;
        std::string b;
        for (std::size_t i = 0; i < (length - 1) / 2; ++i) b += "./";
        b += "d" + std::string((length - 1) % 2, '/');
        if (mkdir((dir / "d").c_str(), 0755) != 0 || symlink(a.c_str(), (dir / "a").c_str()) != 0 ||
            symlink(b.c_str(), (dir / "b").c_str()) != 0) {
            return std::string();
        }
        return std::string("a/out");
    };
    const std::string longest(NAME_MAX, 'n');
    const struct {
        const char* what;
        std::function<std::string(const ScratchDir&)> make;  // makes the links, gives the output's name
        const char* written;  // the file the output is, from the scratch folder; nullptr: refused
    } rows[] = {
        // Catch the limit of link hops off by one, either way.
        {"a chain of 40 links, the most followed", [chain](const ScratchDir& d) { return chain(d, 40); }, "target"},
        {"a chain of 41 links", [chain](const ScratchDir& d) { return chain(d, 41); }, nullptr},
        // Catch the capacity check of a link's expansion off by one, either way.
        {"a link expanding to 8191 bytes", [expansion](const ScratchDir& d) { return expansion(d, 8191); }, "d/out"},
        {"a link expanding to 8192 bytes", [expansion](const ScratchDir& d) { return expansion(d, 8192); }, nullptr},
        // Catches a last part of NAME_MAX bytes refused.
        {"a last part of NAME_MAX bytes", [longest](const ScratchDir&) { return longest; }, longest.c_str()},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", kAbc);
        const std::string output = row.make(dir);
        ASSERT_FALSE(output.empty()) << row.what;
        const RunResult r = runSornel("c", "in.txt " + output + "\n", {dir.path().c_str()});
        if (row.written != nullptr) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(readFile(dir / row.written), kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten(output))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_FALSE(fileExists(dir / "target")) << row.what;
            EXPECT_FALSE(fileExists(dir / "d/out")) << row.what;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what;
    }
}

}  // namespace
