// SPDX-License-Identifier: BSD-2-Clause
// Inputs that are refused: a missing file, a text that cannot be compressed
// (a byte 0, too large), a folder, an endless device, and an input that
// changes between the counting read and the encoding read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

// The system's reason follows on standard error.
TEST(Refusals, MissingFileNamesItAndCreatesNothing) {
    ScratchDir dir;
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.captureErrors = true;
    const RunResult c = runSornel("c", "missing.txt\nout.sor\n", options);
    EXPECT_EQ(c.out, refusedAtNames(prompts("c"), notFound("missing.txt")));
    EXPECT_EQ(c.err, "sornel: missing.txt: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(c.status, 1);

    const RunResult i = runSornel("i", "missing.sor\nback.txt\n", options);
    EXPECT_EQ(i.out, refusedAtNames(prompts("i"), notFound("missing.sor")));
    EXPECT_EQ(i.err, "sornel: missing.sor: " + std::string(std::strerror(ENOENT)) + "\n");
    EXPECT_EQ(i.status, 1);
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(Refusals, InputsThatCannotBeCompressedLeaveTheOutputAlone) {
    const std::string zeroByte = containsByteZero("in.txt");
    const std::string tooLarge = tooLargeToCompress("in.txt");
    const struct {
        const char* what;
        std::string input;
        const std::string& reason;
    } rows[] = {
        {"leading zero byte", bytes({0x00, 0x61, 0x62}), zeroByte},           // nothing would be encoded
        {"zero byte inside", bytes({0x61, 0x62, 0x00, 0x61, 0x62}), zeroByte},  // the rest would be lost
        {"trailing zero byte", bytes({0x61, 0x62, 0x00}), zeroByte},          // the last byte is checked too
        {"zero bytes only", std::string(5, '\0'), zeroByte},                   // no symbol at all
        {"one byte over the limit", std::string(kMaxBytes + 1, 'a'), tooLarge},  // counts would overflow
        {"packed stream over the limit", packedStreamTooLarge(), tooLarge},      // the input fits, its codes do not
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", row.input);
        const std::string expected = failedRun("c", row.reason);

        RunOptions options;
        options.workdir = dir.path().c_str();
        options.captureErrors = true;
        const RunResult fresh = runSornel("c", "in.txt\nout.sor\n", options);
        EXPECT_EQ(fresh.out, expected) << row.what;
        // No call of the system failed: nothing on standard error.
        EXPECT_EQ(fresh.err, "") << row.what;
        EXPECT_EQ(fresh.status, 1) << row.what;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"}) << row.what;

        writeFile(dir / "out.sor", "keep me");
        const RunResult existing = runSornel("c", "in.txt\nout.sor\n", {dir.path().c_str()});
        EXPECT_EQ(existing.out, expected) << row.what;
        EXPECT_EQ(existing.status, 1) << row.what;
        EXPECT_EQ(readFile(dir / "out.sor"), "keep me") << row.what;
        EXPECT_EQ(readFile(dir / "in.txt"), row.input) << row.what;
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.txt", "out.sor"})) << row.what;
    }
}

// A folder opens, and its reading fails; a name that ends in "/" is a
// folder's by its very spelling, and refused before anything is opened.
// Both are there: they "cannot be read", never "not found".
TEST(InputCannotBeRead, AFolderAsInputIsReportedInBothModes) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    for (const std::string mode : {"c", "i"}) {
        for (const std::string name : {"sub", "sub/"}) {
            const RunResult r = runSornel(mode.c_str(), name + " out\n", {dir.path().c_str()});
            const std::string expected = name == "sub" ? failedRun(mode, cannotBeRead(name))
                                                       : refusedAtNames(prompts(mode), cannotBeRead(name));
            EXPECT_EQ(r.out, expected) << mode << " " << name;
            EXPECT_EQ(r.status, 1) << mode << " " << name;
            EXPECT_FALSE(fileExists(dir / "out")) << mode << " " << name;
        }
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
