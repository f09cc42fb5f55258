// The compressed file in memory: a plain bit-by-bit build of the layout to
// hold the fast packer to, and the inputs whose packed stream does not fit.
// The worked examples byte for byte are in worked_examples_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder_support.h"
#include "support.h"
#include "fixtures.h"

using namespace sornel_test;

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

// The largest input of one symbol is a worked example.
TEST(Layout, LargestInputsWithinTheLimits) {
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


TEST(Layout, PackedStreamOneByteBeyondTheLimitIsTooLarge) {
    const std::string input = packedStreamOneByteTooLarge();
    // The premise: the codes end 6 bits into byte 32767.
    const std::string file = layoutByBits(input);
    const std::size_t fields = 2 + 3 * 255;
    ASSERT_EQ(hex(file.substr(fields, 4)), "FF 7F 06 00");
    EXPECT_EQ(compressInMemory(input).outcome, Outcome::tooLarge);
}

// The packer stores after as many codes as the longest code lets fit its
// word: a run of eight codes of 10 bits, the longest of their table, must come
// out as the bit-by-bit layout has them, whatever the bits pending before it.
TEST(Layout, ARunOfTheLongestCodesOfTenBitsMatchesTheBitByBitLayout) {
    std::string rest;
    for (int v = 1; v <= 7; ++v) rest.append(static_cast<std::size_t>(1024 >> v), static_cast<char>(v));
    std::string run;
    for (int v = 8; v <= 15; ++v) run.push_back(static_cast<char>(v));
    // Byte value 1 has the code 0: each one moves the run by one bit.
    for (std::size_t ahead = 0; ahead < 16; ++ahead) {
        const std::string input = rest.substr(0, ahead) + run + rest.substr(ahead);
        const std::unique_ptr<Data> d = codedRecord(input);
        ASSERT_EQ(codeOf(*d, 1), "0");
        for (int v = 8; v <= 15; ++v) ASSERT_EQ(codeOf(*d, static_cast<unsigned char>(v)).size(), 10u) << v;
        const Compressed c = compressInMemory(input);
        ASSERT_EQ(c.outcome, Outcome::done) << ahead;
        EXPECT_EQ(difference(c.file, layoutByBits(input)), "") << ahead << " codes ahead of the run";
    }
}
