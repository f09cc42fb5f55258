// The compressed file in memory: the worked examples byte for byte, a plain
// bit-by-bit build of the layout to hold the fast packer to, and the inputs
// whose packed stream does not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder_support.h"
#include "support.h"
#include "worked_examples.h"

using namespace sornel_test;

namespace {

void put16(std::string& file, int value) {
    file.push_back(static_cast<char>(value & 0xFF));
    file.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The compressed file of `input`, built one code bit at a time from the codes
// of the record, the zero-byte table from positions counted from 1.
std::string layoutByBits(const std::string& input) {
    const std::unique_ptr<Data> d = codedRecord(input);
    std::vector<unsigned char> stream(1, 0);
    int k = 0;
    for (const char c : input) {
        const std::string code = codeOf(*d, static_cast<unsigned char>(c));
        for (const char bit : code) {
            stream.back() = static_cast<unsigned char>(stream.back() | ((bit - '0') << (7 - k)));
            if (++k == 8) {
                k = 0;
                stream.push_back(0);
            }
        }
    }
    std::string file;
    put16(file, d->noofchars);
    for (int r = 0; r < d->noofchars; ++r) file.push_back(static_cast<char>(d->chars[r]));
    for (int r = 0; r < d->noofchars; ++r) put16(file, d->number[r]);
    put16(file, static_cast<int>(stream.size()) - 1);
    put16(file, k);
    std::vector<int> gaps;
    std::string payload;
    int previous = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 0) {
            gaps.push_back(static_cast<int>(i) + 1 - previous);
            previous = static_cast<int>(i) + 1;
        } else {
            payload.push_back(static_cast<char>(stream[i]));
        }
    }
    put16(file, static_cast<int>(gaps.size()));
    for (const int gap : gaps) put16(file, gap);
    return file + payload;
}

}  // namespace

class WorkedLayout : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedLayout, CompressesToTheseBytes) {
    const WorkedExample& e = GetParam();
    const Compressed c = compressInMemory(e.input);
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(hex(c.file), hex(e.file));
    EXPECT_EQ(c.compsize, static_cast<std::int32_t>(c.file.size()));
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkedLayout, ::testing::ValuesIn(workedExamples()), RowName());

TEST(Layout, AdjacentZeroBytesHaveGapOne) {
    // 24 a (code 0) make three zero bytes at indexes 0, 1 and 2.
    const Compressed c = compressInMemory(std::string(24, 'a') + "b");
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(hex(c.file), hex(bytes({0x02, 0x00, 0x61, 0x62, 0x18, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x00,
                                      0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80})));
}

// The packer works in whole words; the file must still be the one that code
// bits appended one at a time give, for every mix of code lengths, zero-byte
// runs and stream ends.
TEST(Layout, SeededInputsMatchTheBitByBitLayout) {
    const std::uint32_t seed = 7731;
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        const int alphabet = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 255 : 6));
        const int size = static_cast<int>(rng() % (round % 10 == 0 ? 32768 : 600));
        const bool skewed = rng() % 2 == 0;
        std::string input;
        for (int i = 0; i < size; ++i) {
            // Skewed inputs are mostly the first symbol, whose code is all 0 bits.
            const int v = skewed && rng() % 8 != 0 ? 0 : static_cast<int>(rng() % static_cast<std::uint32_t>(alphabet));
            input.push_back(static_cast<char>(1 + v));
        }
        const Compressed c = compressInMemory(input);
        if (c.outcome == Outcome::tooLarge) continue;
        ASSERT_EQ(c.outcome, Outcome::done) << "seed " << seed << " round " << round;
        ASSERT_EQ(difference(c.file, layoutByBits(input)), "")
            << "seed " << seed << " round " << round << ", " << size << " bytes";
        ASSERT_EQ(c.compsize, static_cast<std::int32_t>(c.file.size())) << "seed " << seed << " round " << round;
    }
}

TEST(Layout, LargestInputsWithinTheLimits) {
    // 32767 bytes of one symbol: the count FF 7F, no code bits.
    const Compressed one = compressInMemory(std::string(kMaxBytes, 'a'));
    ASSERT_EQ(one.outcome, Outcome::done);
    EXPECT_EQ(hex(one.file), hex(bytes({0x01, 0x00, 0x61, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})));

    // 32767 bytes of all 255 values: 8-bit codes mostly, a stream just short
    // of the limit.
    std::string all;
    for (int i = 0; i < kMaxBytes; ++i) all.push_back(static_cast<char>(1 + i % 255));
    const Compressed c = compressInMemory(all);
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(difference(c.file, layoutByBits(all)), "");
}

TEST(Layout, PackedStreamBeyondTheLimitIsTooLarge) {
    const std::string input = packedStreamTooLarge();
    ASSERT_LE(input.size(), static_cast<std::size_t>(kMaxBytes));
    EXPECT_EQ(compressInMemory(input).outcome, Outcome::tooLarge);
}

