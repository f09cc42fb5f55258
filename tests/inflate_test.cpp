// Decoding of compressed files in memory: the worked examples. The files that
// the program no longer writes but must still read are among the sound files
// of damaged_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "coder_support.h"
#include "support.h"
#include "fixtures.h"

using namespace sornel_test;

class WorkedInflation : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedInflation, InflatesToTheInput) {
    const WorkedExample& e = GetParam();
    const Inflated i = inflateInMemory(e.file);
    ASSERT_EQ(i.outcome, Outcome::done);
    EXPECT_EQ(hex(i.bytes), hex(e.input));
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedInflation, ::testing::ValuesIn(workedExamples()), RowName());
