// SPDX-License-Identifier: BSD-2-Clause
// The program's one argument: the mode letter c or i in either case, and the
// usage text for anything else, with no name read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

TEST(Arguments, ModeLettersInEitherCase) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    const RunResult c = runSornel("C", "in.txt out.sor", {dir.path().c_str()});
    EXPECT_EQ(c.out, compressedRun(-500));
    EXPECT_EQ(c.status, 0);
    const RunResult i = runSornel("I", "out.sor back.txt", {dir.path().c_str()});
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
        const RunResult r = runSornel(mode, "in.txt\nout.sor\n", {dir.path().c_str()});
        const std::string shown = mode == nullptr ? "(none)" : std::string("'") + mode + "'";
        EXPECT_EQ(r.out, kBanner + kUsage) << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.txt"}) << shown;
    }
}
