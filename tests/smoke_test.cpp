// The program runs at all: the usage text with no argument.
#include <gtest/gtest.h>

#include "program_run.h"
#include "transcripts.h"

using namespace sornel_test;

TEST(Usage, NoArgumentWritesUsageAndSucceeds) {
    const RunResult r = runSornel(nullptr, "");
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.status, 0);
}
