// The program runs at all: the usage text with no argument.
#include <gtest/gtest.h>

#include "support.h"

using namespace sornel_test;

TEST(Usage, NoArgumentWritesUsageAndSucceeds) {
    const RunResult r = runSornel(nullptr, "");
    EXPECT_EQ(r.out,
              "Sornel v1.0\n===========\n\nUsage : sornel c|i\n        'c' is used for compression\n"
              "        'i' is used for inflation\n");
    EXPECT_EQ(r.status, 0);
}
