// SPDX-License-Identifier: BSD-2-Clause
// The two names typed at the prompts: words between any white space, read no
// further than the blank behind the second; names at the length limit used
// whole; a name too long or holding a byte 0 refused before any file is
// opened; no name at all; the same name twice; a standard input that is
// non-blocking or fails inside a name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "capacities.h"
#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// An absolute name of exactly `size` characters for the file `leaf` in
// `dir`, padded with "./" steps.
std::string nameOfLength(const ScratchDir& dir, const std::string& leaf, std::size_t size) {
    std::string name = dir.path() + "/";
    const std::size_t fixed = name.size() + leaf.size();
    const std::size_t padding = size - fixed;
    // An odd padding gets one "/" more, which names the same folder.
    if (padding % 2 == 1) name += "/";
    for (std::size_t i = 0; i < padding / 2; ++i) name += "./";
    return name + leaf;
}

}  // namespace

// A name over the limit, and a name holding a byte of value 0, which would
// be cut there to another name: here to the input's own name "in.txt".
TEST(Names, AnUnusableNameEndsTheRunBeforeAnyFileIsOpened) {
    const struct {
        const char* mode;
        bool first;  // the first name is the unusable one, else the second
        bool zero;   // it holds a byte 0, else it is too long
        std::string shown;
    } rows[] = {
        {"c", true, false, firstPrompt("c")},  // the input name
        {"c", false, false, prompts("c")},     // the compressed file's name
        {"i", true, false, firstPrompt("i")},  // the compressed file to read
        {"i", false, false, prompts("i")},     // the inflated file's name
        {"c", true, true, firstPrompt("c")},
        {"c", false, true, prompts("c")},  // would replace the input by its compressed file
        {"i", true, true, firstPrompt("i")},
        {"i", false, true, prompts("i")},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", "abc");
        const std::string bad = row.zero ? std::string("in.txt\0.srn", 11) : nameOfLength(dir, "new.txt", kMaxNameLength + 1);
        const std::string names = row.first ? bad + "\nin.txt\n" : "in.txt\n" + bad + "\n";
        const RunResult r = runSornel(row.mode, names, {dir.path().c_str()});
        const std::string what = std::string(row.mode) + (row.first ? " first" : " second") + (row.zero ? " zero" : " long");
        EXPECT_EQ(r.out, refusedAtNames(row.shown, row.zero ? kNameHoldsByteZero : kNameTooLong)) << what;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"}) << what;
        EXPECT_EQ(readFile(dir / "in.txt"), "abc") << what;
    }
}

TEST(Names, LongestNamesAreUsedWhole) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    // Last parts of at least 14 characters: the output's temporary file
    // beside it then has a name no longer than the output's own.
    const std::string in = nameOfLength(dir, "in.txt", kMaxNameLength);
    const std::string out = nameOfLength(dir, "compressed-file.sor", kMaxNameLength);
    const std::string back = nameOfLength(dir, "inflated-file.txt", kMaxNameLength);
    ASSERT_EQ(in.size(), 4095u);

    const RunResult c = runSornel("c", in + "\n" + out + "\n", {dir.path().c_str()});
    EXPECT_EQ(c.out, compressedRun(-500));
    EXPECT_EQ(c.status, 0);
    const RunResult i = runSornel("i", out + "\n" + back + "\n", {dir.path().c_str()});
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(readFile(dir / "inflated-file.txt"), "abc");
    // The message names the long name whole, too.
    const std::string missing = nameOfLength(dir, "missing", kMaxNameLength);
    EXPECT_EQ(runSornel("i", missing + "\nx\n", {dir.path().c_str()}).out, refusedAtNames(prompts("i"), notFound(missing)));
}

// The temporary file that replaces the output lies beside it under a
// 14-character name: with a 4095-character output name whose last part is
// short, the temporary file's full path would be longer than the system
// takes, so it must be named relative to its folder.
TEST(Names, LongestOutputNameWithAShortLastPart) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    const std::string out = nameOfLength(dir, "out.sor", kMaxNameLength);
    const RunResult c = runSornel("c", "in.txt\n" + out + "\n", {dir.path().c_str()});
    EXPECT_EQ(c.out, compressedRun(-500));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(readFile(dir / "out.sor"), kAbcFile);
}

TEST(Names, AreWordsBetweenAnyWhiteSpace) {
    const char* const rows[] = {
        "in.txt\nout.sor\n",                  // one name a line
        "in.txt out.sor",                     // one line, no line end
        " \t\r\n in.txt\v\f\t\r\n\n out.sor\n",  // every kind of white space before and between
        "in.txt\r\nout.sor\r\n",              // line ends with carriage returns
        "in.txt out.sor more words\n",        // the rest of the input is never read
    };
    for (const char* names : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", "abc");
        const RunResult r = runSornel("c", names, {dir.path().c_str()});
        EXPECT_EQ(r.out, compressedRun(-500)) << hex(names);
        EXPECT_EQ(r.status, 0) << hex(names);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.txt", "out.sor"})) << hex(names);
    }
}

TEST(Names, EndOfInputGivesEmptyNames) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    // No name at all: the empty input name cannot be opened.
    EXPECT_EQ(runSornel("c", "", {dir.path().c_str()}).out, refusedAtNames(prompts("c"), notFound("")));
    EXPECT_EQ(runSornel("i", " \n", {dir.path().c_str()}).out, refusedAtNames(prompts("i"), notFound("")));
    // Only the first name: the empty output name cannot be written, and no
    // file is left behind.
    const RunResult r = runSornel("c", "in.txt", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"});
}

TEST(Names, SameNameForBothFilesReplacesTheFile) {
    ScratchDir dir;
    writeFile(dir / "f", "ABRACADABRA");
    const RunResult c = runSornel("c", "f\nf\n", {dir.path().c_str()});
    EXPECT_EQ(c.out, compressedRun(-154));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(readFile(dir / "f"), workedExample("ABRACADABRA").file);

    const RunResult i = runSornel("i", "f f", {dir.path().c_str()});
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(readFile(dir / "f"), "ABRACADABRA");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"f"});
}

// A regular file as standard input is left just behind the blank that ends
// the second name, for whatever reads it next.
TEST(Names, AFileAsStandardInputIsLeftBehindTheSecondName) {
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

// A standard input that its parent made non-blocking, as event loops do,
// gives the rest of its bytes only later: the read that would block waits
// for them, and is no end of what it reads. Catches, for the rest of a name,
// "in.txt" taken as the output name when ".srn" is still to come, which
// replaced the input by its own compressed file; and for the same input as
// the input file (/dev/stdin, its bytes behind the names), the input refused
// with " cannot be read" (EAGAIN) although every byte was yet to come.
TEST(Names, ANonBlockingInputWaitsForTheRestOfItsBytes) {
    const struct {
        const char* what;
        std::string first;  // written at once
        std::string later;  // written once the program finds the pipe empty
        const char* output;
    } rows[] = {
        {"the rest of a name", "in.txt in.txt", ".srn\n", "in.txt.srn"},
        {"the input's bytes behind the names", "/dev/stdin out.srn\n", kAbc, "out.srn"},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", kAbc);
        int names[2] = {-1, -1};
        ASSERT_EQ(pipe2(names, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(names[0], F_SETFL, fcntl(names[0], F_GETFL) | O_NONBLOCK), 0);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.in = names[0];
        Running run("c", options);
        close(names[0]);
        ASSERT_EQ(write(names[1], row.first.data(), row.first.size()), static_cast<ssize_t>(row.first.size()));
        // The program reads what there is and then finds the pipe empty.
        usleep(300000);
        EXPECT_EQ(write(names[1], row.later.data(), row.later.size()), static_cast<ssize_t>(row.later.size()));
        close(names[1]);
        const RunResult r = run.finish();
        EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
        EXPECT_EQ(r.status, 0) << row.what;
        EXPECT_EQ(readFile(dir / "in.txt"), kAbc) << row.what;
        EXPECT_EQ(readFile(dir / row.output), kAbcFile) << row.what;
    }
}

// A read of standard input that fails inside a name (EIO, at any byte of
// either name) leaves the name incomplete: the run ends before any file is
// opened, with the system's reason on standard error. Catches the failure
// taken as the end of the name, which wrote the output under the name cut
// short ("in" for "in.txt", here written over the input's neighbour).
TEST(Names, AReadErrorInsideANameEndsTheRunBeforeAnyFileIsOpened) {
    const std::string typed = "in.txt out.srn\n";
    // Standard input from a pipe is read a byte at a time: read N fails at
    // byte N - 1.
    for (const std::size_t at : {std::size_t{2}, std::size_t{9}, std::size_t{14}}) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in.txt", kAbc);
        writeFile(dir / "in", "a neighbour");
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_FAIL=read " + std::to_string(at + 1) + " " + std::to_string(EIO));
        options.captureErrors = true;
        const RunResult r = runSornel("c", typed, options);
        const std::string shown = at < typed.find(' ') ? firstPrompt("c") : prompts("c");
        EXPECT_EQ(r.out, refusedAtNames(shown, "File name cannot be read. Aborting program.")) << at;
        EXPECT_EQ(r.err, "sornel: standard input: " + std::string(std::strerror(EIO)) + "\n") << at;
        EXPECT_EQ(r.status, 1) << at;
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in", "in.txt"})) << at;
        EXPECT_EQ(readFile(dir / "in"), "a neighbour") << at;
    }
}
