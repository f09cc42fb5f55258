// SPDX-License-Identifier: BSD-2-Clause
// The worked examples of the file layout (fixtures.h): each compresses in
// memory to its exact file, inflates back from it, and does both through the
// program, which reports its compression figure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

class Worked : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(Worked, CompressesToTheseBytes) {
    const WorkedExample& e = GetParam();
    const Compressed c = compressInMemory(e.input);
    // Stops here on a refusal, so the file is compared only after a finished compression.
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(hex(c.file), hex(e.file));
    EXPECT_EQ(c.compsize, static_cast<std::int32_t>(c.file.size()));
}

TEST_P(Worked, InflatesToTheInput) {
    const WorkedExample& e = GetParam();
    // Starts from the expected file, not from what the compressor made, so a fault in one
    // direction cannot hide one in the other.
    const Inflated i = inflateInMemory(e.file);
    ASSERT_EQ(i.outcome, Outcome::done);
    EXPECT_EQ(hex(i.bytes), hex(e.input));
}

TEST_P(Worked, TheProgramCompressesWithItsFigureAndInflatesBack) {
    const WorkedExample& e = GetParam();
    ScratchDir dir;
    writeFile(dir / "in.txt", e.input);

    const RunResult c = runSornel("c", "in.txt\nout.sor\n", {dir.path().c_str()});
    EXPECT_EQ(c.out, compressedRun(e.figure));
    EXPECT_EQ(c.status, 0);
    // readFile throws on a file it cannot open; this ends the test with a plain failure first.
    ASSERT_TRUE(fileExists(dir / "out.sor"));
    EXPECT_EQ(hex(readFile(dir / "out.sor")), hex(e.file));

    // Reads the file the first run wrote, so the order of the two runs matters; the new name keeps
    // the result apart from the original input.
    const RunResult i = runSornel("i", "out.sor\nback.txt\n", {dir.path().c_str()});
    EXPECT_EQ(i.out, inflatedRun());
    EXPECT_EQ(i.status, 0);
    ASSERT_TRUE(fileExists(dir / "back.txt"));
    EXPECT_EQ(hex(readFile(dir / "back.txt")), hex(e.input));
    // The exact list, in sorted order, also shows that neither run left a temporary file behind.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"back.txt", "in.txt", "out.sor"}));
}

// Runs each test above once per example; RowName makes the row's name the test's suffix, so names
// must be unique.
INSTANTIATE_TEST_SUITE_P(Examples, Worked, ::testing::ValuesIn(workedExamples()), RowName());
