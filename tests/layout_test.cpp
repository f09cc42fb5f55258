// SPDX-License-Identifier: BSD-2-Clause
// The compressed file in memory: a plain bit-by-bit build of the layout to
// hold the fast packer to, and the inputs whose packed stream does not fit.
// The worked examples byte for byte are in worked_examples_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder_support.h"
#include "library_support.h"
#include "support.h"
#include "fixtures.h"
#include "extensions.h"

using namespace sornel_test;
using sornel::chooseExtensions;
using sornel::Extensions;
using sornel::extensionsInUse;
using sornel::processorExtensions;

TEST(Layout, AdjacentZeroBytesHaveGapOne) {
    // 24 a (code 0) make three zero bytes at indexes 0, 1 and 2.
    const Compressed c = compressInMemory(std::string(24, 'a') + "b");
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(hex(c.file), hex(bytes({0x02, 0x00, 0x61, 0x62, 0x18, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03, 0x00,
                                      0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80})));
}

namespace {

// The compressions of one test in the plain instructions alone, or in all
// that the processor offers (the zero bytes shuffled out of the packed
// stream, the tables of pairs filled in AVX2), and the chosen ones
// restored after.
struct Way {
    const char* name;
    bool plain;
};

std::ostream& operator<<(std::ostream& os, const Way& row) { return os << row.name; }

const Way kWays[] = {{"processor_extensions", false}, {"plain_instructions", true}};

class ExtensionsWay : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        const Extensions offered = processorExtensions();
        if (!GetParam().plain && !offered.shuffle && !offered.avx2) {
            GTEST_SKIP() << "this processor offers nothing beyond the plain instructions";
        }
        chooseExtensions(GetParam().plain ? Extensions{false, false, false} : offered);
        const Extensions used = extensionsInUse();
        ASSERT_EQ(used.shuffle, !GetParam().plain && offered.shuffle);
        ASSERT_EQ(used.avx2, !GetParam().plain && offered.avx2);
    }
    void TearDown() override { chooseExtensions(before); }

private:
    const Extensions before = extensionsInUse();
};

// `count` copies of `unit`, then `tail`.
std::string repeated(const std::string& unit, int count, const std::string& tail) {
    std::string s;
    for (int i = 0; i < count; ++i) s += unit;
    return s + tail;
}

// Inputs of a (code 0) and b (code 1) whose packed streams put their zero
// bytes where the copying of the payload changes pace. Bytes of eight a are
// zero bytes, bytes with a b are not.
const struct {
    const char* name;
    std::string input;
} kZeroPlaces[] = {
    // A zero byte every second byte: every block of the stream shuffled.
    {"every_second_byte", repeated(std::string(8, 'a') + "b" + std::string(7, 'a'), 300, "b")},
    // A zero byte as the last of every 16: one in every block, at its end.
    {"last_of_every_sixteen", repeated("b" + std::string(7, 'a') + repeated("b", 14 * 8, "") + std::string(8, 'a'), 40, "b")},
    // Zero bytes that run to the end of the stream: the payload is complete
    // long before the stream is read to its end.
    {"zero_bytes_at_the_end", repeated("b" + std::string(23, 'a'), 200, std::string(1200, 'a'))},
    // Zero bytes only after a long run without them, then densely: runs of
    // 64 bytes moved whole, then shuffled ones, then the last bytes one by
    // one.
    {"dense_after_a_long_run", std::string(800, 'b') + repeated("b" + std::string(15, 'a'), 300, "")},
    // A zero byte every 31 or 33 bytes: either side of where the payload is
    // shuffled rather than copied run by run.
    {"every_thirty_first_byte", repeated(repeated("b", 30 * 8, "") + std::string(8, 'a'), 100, "b")},
    {"every_thirty_third_byte", repeated(repeated("b", 32 * 8, "") + std::string(8, 'a'), 100, "b")},
};

}  // namespace

// The packer works in whole words and the payload is copied in blocks; the
// file must still be the one that code bits appended one at a time give,
// for every mix of code lengths, zero-byte runs and stream ends, both ways,
// into a block of exactly its size.
TEST_P(ExtensionsWay, SeededInputsMatchTheBitByBitLayout) {
    const std::uint32_t seed = 7731;
    std::mt19937 rng(seed);
    const Context ctx = newContext();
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
        if (round % 5 == 0) {
            const CallResult exact = compressExact(ctx.get(), input, c.file.size());
            ASSERT_EQ(exact.status, SORNEL_OK) << "seed " << seed << " round " << round;
            ASSERT_EQ(exact.bytes, c.file) << "seed " << seed << " round " << round;
        }
    }
}

TEST_P(ExtensionsWay, ZeroBytesAnywhereMatchTheBitByBitLayout) {
    const Context ctx = newContext();
    for (const auto& row : kZeroPlaces) {
        ASSERT_LE(row.input.size(), static_cast<std::size_t>(kMaxBytes)) << row.name;
        const std::string expected = layoutByBits(row.input);
        const CallResult exact = compressExact(ctx.get(), row.input, expected.size());
        ASSERT_EQ(exact.status, SORNEL_OK) << row.name;
        EXPECT_EQ(difference(exact.bytes, expected), "") << row.name;
        // One byte less is too small, and nothing is written past it.
        EXPECT_EQ(compressExact(ctx.get(), row.input, expected.size() - 1).status, SORNEL_DST_TOO_SMALL) << row.name;
    }
}

// Inputs with the tables of pairs, of more symbols than one step of their
// filling takes, ending on every place within a step.
TEST_P(ExtensionsWay, PairsOfManySymbolsMatchTheBitByBitLayout) {
    const std::uint32_t seed = 4409;
    std::mt19937 rng(seed);
    for (int symbols = 20; symbols <= 100; symbols += 7) {
        // Byte values from 33 on, one more each time: the range of the
        // first bytes ends anywhere within a step of the filling.
        std::string input;
        const int size = 2 * symbols * symbols + static_cast<int>(rng() % 64);
        for (int i = 0; i < size; ++i) input.push_back(static_cast<char>(33 + rng() % static_cast<unsigned>(symbols)));
        ASSERT_EQ(difference(compressInMemory(input).file, layoutByBits(input)), "")
            << "seed " << seed << ", " << symbols << " symbols";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ExtensionsWay, ::testing::ValuesIn(kWays), RowName());

// The largest input of one symbol is a worked example.
TEST(Layout, LargestInputsWithinTheLimits) {
    // 32767 bytes of all 255 values: 8-bit codes mostly, a stream just short
    // of the limit.
    std::string all;
    for (int i = 0; i < kMaxBytes; ++i) all.push_back(static_cast<char>(1 + i % 255));
    const Compressed c = compressInMemory(all);
    ASSERT_EQ(c.outcome, Outcome::done);
    EXPECT_EQ(difference(c.file, layoutByBits(all)), "");
    // Catches a zero-byte table shorter than the most zero bytes a stream
    // of the largest input holds: b (10) and c (11), then 32765 a (code 0),
    // 4096 zero bytes after the first.
    const std::string zeros = "bc" + std::string(kMaxBytes - 2, 'a');
    const Compressed z = compressInMemory(zeros);
    ASSERT_EQ(z.outcome, Outcome::done);
    ASSERT_EQ(hex(z.file.substr(2 + 3 * 3 + 4, 2)), "00 10");  // Z = 4096
    EXPECT_EQ(difference(z.file, layoutByBits(zeros)), "");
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

namespace {

// The packer joins the codes of a group of eight bytes (four where the
// longest code has 15 bits or the average code is long) and appends the
// group at once where its two halves fit 56 bits, else half by half; bytes
// after the last group go one by one. Each row is a table whose longest
// codes have `bits` bits: byte value v + 1 occurs rest[v] times, value 1 the
// most often with the code 0, and each of the `runlength` values after them
// once, with a code of `bits` bits.
struct LongestCodes {
    const char* name;
    std::vector<int> rest;
    int runlength;
    int bits;
};

std::ostream& operator<<(std::ostream& os, const LongestCodes& row) { return os << row.name; }

const LongestCodes kLongestCodes[] = {
    // Eight codes of 10 bits in a row: a group of them, 80 bits, goes in
    // half by half.
    {"ten_bits", {512, 256, 128, 64, 32, 16, 8}, 8, 10},
    // Six codes of 14 bits in a row: a half of four of them (or of two
    // pairs of 28 bits) is 56 bits, the most a half may have, beside up to
    // 7 pending bits.
    {"fourteen_bits", {8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 1}, 6, 14},
    // Six codes of 15 bits in a row: groups of four bytes, whose halves of
    // two such codes are 30 bits, but four of them 60. Counts halving from
    // 16384 to 8, then seven bytes once each, the first with a 14-bit code:
    // 32767 bytes, as a code of 15 bits wants a count of 1 to be a
    // probability near 2^-15.
    {"fifteen_bits", {16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 1}, 6, 15},
    // Sixteen codes of 15 bits in a row, 32767 bytes: whole groups of them.
    // Catches groups of eight bytes for 15-bit codes, whose lost bits the
    // row above, its long codes among codes 0, does not show.
    {"sixteen_of_fifteen_bits",
     {16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     16, 15},
};

}  // namespace

class LongestCodesLayout : public ::testing::TestWithParam<LongestCodes> {};

// A run of the longest codes, compressed by the library, must come out as the
// bit-by-bit layout has it, whatever the bits pending before it, and inflate
// back.
TEST_P(LongestCodesLayout, ARunOfThemMatchesTheBitByBitLayoutAndInflatesBack) {
    const LongestCodes& row = GetParam();
    std::string rest;
    for (std::size_t v = 0; v < row.rest.size(); ++v) {
        rest.append(static_cast<std::size_t>(row.rest[v]), static_cast<char>(v + 1));
    }
    std::string run;
    for (int k = 1; k <= row.runlength; ++k) {
        run.push_back(static_cast<char>(row.rest.size() + static_cast<std::size_t>(k)));
    }
    const Context ctx = newContext();
    const auto check = [&](const std::string& input, const std::string& where) {
        const std::unique_ptr<Data> d = codedRecord(input);
        ASSERT_EQ(codeOf(*d, 1), "0") << where;
        for (const char v : run) {
            ASSERT_EQ(codeOf(*d, static_cast<unsigned char>(v)).size(), static_cast<std::size_t>(row.bits))
                << static_cast<int>(v) << ", " << where;
        }
        const CallResult c = compressExact(ctx.get(), input, sornel_compress_bound(input.size()));
        ASSERT_EQ(c.status, SORNEL_OK) << sornel_status_text(c.status) << ", " << where;
        EXPECT_EQ(difference(c.bytes, layoutByBits(input)), "") << where;
        const CallResult back = inflateExact(ctx.get(), c.bytes, input.size());
        ASSERT_EQ(back.status, SORNEL_OK) << sornel_status_text(back.status) << ", " << where;
        EXPECT_EQ(difference(back.bytes, input), "") << where;
    };
    // Byte value 1 has the code 0: each one moves the run by one bit and one
    // byte. 40 places give every bit offset within a byte at every place
    // within a group.
    for (std::size_t ahead = 0; ahead < 40; ++ahead) {
        check(rest.substr(0, ahead) + run + rest.substr(ahead), std::to_string(ahead) + " codes ahead of the run");
    }
    // The run at the end, 0 to 15 codes 0 after it: the bytes after the last
    // whole group, appended one by one, hold every part of the run.
    for (std::size_t after = 0; after < 16; ++after) {
        check(rest.substr(after) + run + rest.substr(0, after), std::to_string(after) + " codes after the run");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LongestCodesLayout, ::testing::ValuesIn(kLongestCodes), RowName());

// Codes of 5.5 to 7 bits on average go in groups of six bytes (of four
// with the pairs' tables). A run of six rare symbols, whose codes have 60
// bits, then goes in half by half: the run at every place within a group
// and at the end, without the pairs' tables and with them. Byte value 1
// occurs `head` times, the `flat` values after it `each` times,
// interleaved, and the six of the run once.
TEST(Layout, GroupsOfSixWithARunOfLongCodesMatchTheBitByBitLayout) {
    const struct {
        int flat;
        int each;
        int head;
    } rows[] = {{104, 34, 800}, {104, 68, 1600}};
    for (const auto& row : rows) {
        std::string rest(static_cast<std::size_t>(row.head), '\x01');
        for (int k = 0; k < row.each; ++k) {
            for (int v = 2; v < 2 + row.flat; ++v) rest.push_back(static_cast<char>(v));
        }
        std::string run;
        for (int v = 2 + row.flat; v < 8 + row.flat; ++v) run.push_back(static_cast<char>(v));
        for (std::size_t ahead = 0; ahead < 12; ++ahead) {
            for (const bool atend : {false, true}) {
                const std::size_t cut = atend ? rest.size() - ahead : ahead;
                const std::string input = rest.substr(0, cut) + run + rest.substr(cut);
                const std::string where = std::to_string(input.size()) + " bytes, " + std::to_string(ahead) +
                                          (atend ? " codes after the run" : " codes ahead of the run");
                // The premises: groups of six, and a run longer than they
                // append at once.
                const std::unique_ptr<Data> d = codedRecord(input);
                long totalbits = 0;
                for (int r = 0; r < d->noofchars; ++r) totalbits += static_cast<long>(d->number[r]) * d->length[r];
                ASSERT_GT(2 * totalbits, 11L * static_cast<long>(input.size())) << where;
                ASSERT_LE(totalbits, 7L * static_cast<long>(input.size())) << where;
                std::size_t runbits = 0;
                for (const char v : run) runbits += codeOf(*d, static_cast<unsigned char>(v)).size();
                ASSERT_GT(runbits, 56u) << where;
                EXPECT_EQ(difference(compressInMemory(input).file, layoutByBits(input)), "") << where;
            }
        }
    }
}
