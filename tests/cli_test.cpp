// The built program from the outside: the exact standard output, the exit
// status and the files in its folder afterwards, for the runs that succeed
// and the ones that must fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coder_support.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"
#include "fixtures.h"

using namespace sornel_test;

namespace {

RunResult runIn(const ScratchDir& dir, const char* mode, const std::string& input) {
    RunOptions options;
    options.workdir = dir.path().c_str();
    return runSornel(mode, input, options);
}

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

// --- the worked examples through the program ------------------------------

class WorkedRun : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedRun, CompressesWithItsFigureAndInflatesBack) {
    const WorkedExample& e = GetParam();
    ScratchDir dir;
    writeFile(dir / "in.txt", e.input);

    const RunResult c = runIn(dir, "c", "in.txt\nout.sor\n");
    EXPECT_EQ(c.out, compressedRun(e.figure));
    EXPECT_EQ(c.status, 0);
    ASSERT_TRUE(fileExists(dir / "out.sor"));
    EXPECT_EQ(hex(readFile(dir / "out.sor")), hex(e.file));

    const RunResult i = runIn(dir, "i", "out.sor\nback.txt\n");
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    ASSERT_TRUE(fileExists(dir / "back.txt"));
    EXPECT_EQ(hex(readFile(dir / "back.txt")), hex(e.input));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"back.txt", "in.txt", "out.sor"}));
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedRun, ::testing::ValuesIn(workedExamples()), RowName());

// --- the argument -------------------------------------------------------------

TEST(Arguments, ModeLettersInEitherCase) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    const RunResult c = runIn(dir, "C", "in.txt out.sor");
    EXPECT_EQ(c.out, compressedRun(-500));
    EXPECT_EQ(c.status, 0);
    const RunResult i = runIn(dir, "I", "out.sor back.txt");
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(readFile(dir / "back.txt"), "abc");
}

TEST(Arguments, AnythingElseWritesTheUsageAndReadsNoName) {
    const char* const rows[] = {
        nullptr,     // no argument
        "",          // an empty argument
        "x",         // another letter
        "cc",        // the letter twice
        "ci",        // both letters
        "-c",        // an option-like spelling
        "c ",        // a trailing blank
        "compress",  // a word beginning with the letter
        "\xE3",      // a byte above 127, which upper-cases to nothing
    };
    for (const char* mode : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", "abc");
        const RunResult r = runIn(dir, mode, "in.txt\nout.sor\n");
        const std::string shown = mode == nullptr ? "(none)" : std::string("'") + mode + "'";
        EXPECT_EQ(r.out, kBanner + kUsage) << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"}) << shown;
    }
}

// --- refusals -------------------------------------------------------------------

TEST(Refusals, MissingFileNamesItAndCreatesNothing) {
    ScratchDir dir;
    const RunResult c = runIn(dir, "c", "missing.txt\nout.sor\n");
    EXPECT_EQ(c.out, refusedAtNames(prompts("c"), notFound("missing.txt")));
    EXPECT_EQ(c.status, 1);

    const RunResult i = runIn(dir, "i", "missing.sor\nback.txt\n");
    EXPECT_EQ(i.out, refusedAtNames(prompts("i"), notFound("missing.sor")));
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

        const RunResult fresh = runIn(dir, "c", "in.txt\nout.sor\n");
        EXPECT_EQ(fresh.out, expected) << row.what;
        EXPECT_EQ(fresh.status, 1) << row.what;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"}) << row.what;

        writeFile(dir / "out.sor", "keep me");
        const RunResult existing = runIn(dir, "c", "in.txt\nout.sor\n");
        EXPECT_EQ(existing.out, expected) << row.what;
        EXPECT_EQ(existing.status, 1) << row.what;
        EXPECT_EQ(readFile(dir / "out.sor"), "keep me") << row.what;
        EXPECT_EQ(readFile(dir / "in.txt"), row.input) << row.what;
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.txt", "out.sor"})) << row.what;
    }
}

// --- file names -------------------------------------------------------------------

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
        const RunResult r = runIn(dir, row.mode, names);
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

    const RunResult c = runIn(dir, "c", in + "\n" + out + "\n");
    EXPECT_EQ(c.out, compressedRun(-500));
    EXPECT_EQ(c.status, 0);
    const RunResult i = runIn(dir, "i", out + "\n" + back + "\n");
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(readFile(dir / "inflated-file.txt"), "abc");
    // The message names the long name whole, too.
    const std::string missing = nameOfLength(dir, "missing", kMaxNameLength);
    EXPECT_EQ(runIn(dir, "i", missing + "\nx\n").out, refusedAtNames(prompts("i"), notFound(missing)));
}

// The temporary file that replaces the output lies beside it under a
// 14-character name: with a 4095-character output name whose last part is
// short, the temporary file's full path would be longer than the system
// takes, so it must be named relative to its folder.
TEST(Names, LongestOutputNameWithAShortLastPart) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    const std::string out = nameOfLength(dir, "out.sor", kMaxNameLength);
    const RunResult c = runIn(dir, "c", "in.txt\n" + out + "\n");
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
        const RunResult r = runIn(dir, "c", names);
        EXPECT_EQ(r.out, compressedRun(-500)) << hex(names);
        EXPECT_EQ(r.status, 0) << hex(names);
        EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"in.txt", "out.sor"})) << hex(names);
    }
}

TEST(Names, EndOfInputGivesEmptyNames) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    // No name at all: the empty input name cannot be opened.
    EXPECT_EQ(runIn(dir, "c", "").out, refusedAtNames(prompts("c"), notFound("")));
    EXPECT_EQ(runIn(dir, "i", " \n").out, refusedAtNames(prompts("i"), notFound("")));
    // Only the first name: the empty output name cannot be written, and no
    // file is left behind.
    const RunResult r = runIn(dir, "c", "in.txt");
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"});
}

TEST(Names, SameNameForBothFilesReplacesTheFile) {
    ScratchDir dir;
    writeFile(dir / "f", "ABRACADABRA");
    const RunResult c = runIn(dir, "c", "f\nf\n");
    EXPECT_EQ(c.out, compressedRun(-154));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(readFile(dir / "f"), workedExample("ABRACADABRA").file);

    const RunResult i = runIn(dir, "i", "f f");
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(readFile(dir / "f"), "ABRACADABRA");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"f"});
}
