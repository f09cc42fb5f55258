// Decoding of compressed files in memory: the worked examples, and files that
// the program no longer writes but must still read as they were written.
#include <gtest/gtest.h>

#include <string>

#include "coder_support.h"
#include "support.h"
#include "worked_examples.h"

using namespace sornel_test;

class WorkedInflation : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedInflation, InflatesToTheInput) {
    const WorkedExample& e = GetParam();
    const Inflated i = inflateInMemory(e.file);
    ASSERT_EQ(i.outcome, Outcome::done);
    EXPECT_EQ(hex(i.bytes), hex(e.input));
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedInflation, ::testing::ValuesIn(workedExamples()), RowName());

TEST(Inflation, DescribedFiles) {
    const struct {
        const char* what;
        std::string file;
        std::string bytes;
    } rows[] = {
        // Written for 00 61 62: symbols but no code bits, the inflated file is empty.
        {"leading zero byte", bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                     0x01, 0x00}),
         ""},
        // Written for 61 62 00 61 62: counts of 4 bytes, a stream of two; the stream decides.
        {"zero byte inside",
         bytes({0x02, 0x00, 0x61, 0x62, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), "ab"},
    };
    for (const auto& row : rows) {
        const Inflated i = inflateInMemory(row.file);
        ASSERT_EQ(i.outcome, Outcome::done) << row.what;
        EXPECT_EQ(hex(i.bytes), hex(row.bytes)) << row.what;
    }
}

TEST(Inflation, OneSymbolFileRepeatsItsSymbolByTheCount) {
    // The largest count: 32767 bytes out of a 13-byte file.
    const Inflated i =
        inflateInMemory(bytes({0x01, 0x00, 0x7E, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}));
    ASSERT_EQ(i.outcome, Outcome::done);
    EXPECT_EQ(i.bytes, std::string(kMaxBytes, '\x7E'));
}
