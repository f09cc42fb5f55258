// SPDX-License-Identifier: BSD-2-Clause
// The code construction both directions share: the symbol table and its
// order, the code assignment and the decoding tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "reference_coder.h"
#include "support.h"

using namespace sornel_test;
namespace ref = sornel_reference;

namespace {

std::uint32_t floatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A text with the given byte values and counts, bytes grouped by value.
std::string textOf(const std::vector<std::pair<unsigned char, int>>& counts) {
    std::string s;
    for (const auto& [symbol, count] : counts) s.append(static_cast<std::size_t>(count), static_cast<char>(symbol));
    return s;
}

// The rows of the table as "symbol count" texts, in row order.
std::vector<std::string> rowsOf(const Data& d) {
    std::vector<std::string> rows;
    for (int r = 0; r < d.noofchars; ++r) rows.push_back(std::string(1, static_cast<char>(d.chars[r])) + " " + std::to_string(d.number[r]));
    return rows;
}

}  // namespace

// --- symbol statistics ------------------------------------------------------

TEST(Statistics, AbracadabraCountsInByteOrderThenSortsStably) {
    const std::unique_ptr<Data> d = freshRecord();
    const std::string text = "ABRACADABRA";
    d->countSymbols(asBytes(text), 11);
    EXPECT_EQ(d->origsize, 11);
    EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"A 5", "B 2", "C 1", "D 1", "R 2"}));
    // The division is rounded once to single precision.
    EXPECT_EQ(floatBits(d->probs[0]), 0x3EE8BA2Fu);
    EXPECT_EQ(floatBits(d->probs[1]), 0x3E3A2E8Cu);
    EXPECT_EQ(floatBits(d->probs[2]), 0x3DBA2E8Cu);
    EXPECT_EQ(floatBits(d->probs[3]), 0x3DBA2E8Cu);
    EXPECT_EQ(floatBits(d->probs[4]), 0x3E3A2E8Cu);

    d->sortProbs();
    // B stays before R and C before D: equal probabilities keep byte order.
    EXPECT_EQ(rowsOf(*d), (std::vector<std::string>{"A 5", "B 2", "R 2", "C 1", "D 1"}));
    EXPECT_EQ(floatBits(d->probs[0]), 0x3EE8BA2Fu);
    EXPECT_EQ(floatBits(d->probs[2]), 0x3E3A2E8Cu);
    EXPECT_EQ(floatBits(d->probs[4]), 0x3DBA2E8Cu);
}

TEST(Statistics, InflatingSideRebuildsTheSameProbabilitiesFromStoredCounts) {
    const std::unique_ptr<Data> writer = codedRecord("ABRACADABRA");
    const std::unique_ptr<Data> reader = freshRecord();
    reader->noofchars = writer->noofchars;
    for (int r = 0; r < writer->noofchars; ++r) {
        reader->chars[r] = writer->chars[r];
        reader->number[r] = writer->number[r];
    }
    reader->formProbs();
    EXPECT_EQ(reader->origsize, 11);
    reader->sortProbs();
    EXPECT_EQ(rowsOf(*reader), rowsOf(*writer));
    for (int r = 0; r < writer->noofchars; ++r) EXPECT_EQ(floatBits(reader->probs[r]), floatBits(writer->probs[r])) << r;
}

// Tables of every size around the steps of the ordering (eight counts a
// step, four rows a pass, the switch from ranks to buckets), with few
// distinct counts so that most rows tie, and counts up to the largest a
// table holds; counts on either side of the first bucket's, which its rows
// share and are ordered by after; and more rows of such counts than the
// ranks order. The order is a stable sort by falling count.
TEST(Statistics, TablesOfEverySizeSortStablyByFallingCount) {
    std::mt19937 rng(20270102);
    std::vector<std::pair<std::string, std::vector<int>>> tables;
    for (const int n : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 25, 26, 33, 95, 96, 97, 98, 128, 200, 255}) {
        std::vector<int> counts;
        for (int v = 0; v < n; ++v) counts.push_back(1 + static_cast<int>(rng() % 4));
        // One count far above the others, for the 16-bit comparisons.
        counts[rng() % counts.size()] = 32767 - 4 * n;
        tables.push_back({std::to_string(n) + " rows of ties", counts});
    }
    for (const int n : {26, 60, 100, 120}) {
        std::vector<int> counts;
        for (int v = 0; v < n; ++v) counts.push_back(252 + static_cast<int>(rng() % 6));
        tables.push_back({std::to_string(n) + " rows of counts 252 to 257", counts});
    }
    {
        // 110 rows from count 255 on among 90 small ones.
        std::vector<int> counts;
        for (int v = 0; v < 200; ++v) counts.push_back(v < 110 ? 255 + static_cast<int>(rng() % 20) : 1 + static_cast<int>(rng() % 8));
        std::shuffle(counts.begin(), counts.end(), rng);
        tables.push_back({"110 large rows of 200", counts});
    }
    for (const auto& [name, table] : tables) {
        std::vector<std::pair<unsigned char, int>> counts;
        for (std::size_t v = 0; v < table.size(); ++v) counts.push_back({static_cast<unsigned char>(v + 1), table[v]});
        const std::string text = textOf(counts);
        ASSERT_LE(text.size(), 32767u) << name;
        const std::unique_ptr<Data> d = freshRecord();
        d->countSymbols(asBytes(text), static_cast<int>(text.size()));
        d->sortProbs();
        std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        std::vector<std::string> expected;
        for (const auto& [symbol, count] : counts) expected.push_back(std::string(1, static_cast<char>(symbol)) + " " + std::to_string(count));
        EXPECT_EQ(rowsOf(*d), expected) << name;
    }
}

TEST(Statistics, ZeroBytesCountInTheSizeButNeverBecomeSymbols) {
    const std::unique_ptr<Data> d = freshRecord();
    const std::string text = bytes({'a', 0, 'a', 0, 'b'});
    d->countSymbols(asBytes(text), 5);
    EXPECT_EQ(d->origsize, 5);
    ASSERT_EQ(rowsOf(*d), (std::vector<std::string>{"a 2", "b 1"}));
    // The divisor is the table total 3, not the 5 bytes read.
    EXPECT_EQ(floatBits(d->probs[0]), 0x3F2AAAABu);
    EXPECT_EQ(floatBits(d->probs[1]), 0x3EAAAAABu);

    const std::unique_ptr<Data> zeros = freshRecord();
    const std::string onlyZeros(7, '\0');
    zeros->countSymbols(asBytes(onlyZeros), 7);
    EXPECT_EQ(zeros->origsize, 7);
    EXPECT_EQ(zeros->noofchars, 0);
}

TEST(Statistics, EdgeTables) {
    {
        // A byte above 127 indexes the tables unsigned: 7A stays before E9.
        const std::unique_ptr<Data> d = codedRecord(bytes({0xE9, 0x7A}));
        ASSERT_EQ(d->noofchars, 2);
        EXPECT_EQ(d->chars[0], 0x7A);
        EXPECT_EQ(d->chars[1], 0xE9);
    }
    {
        // An empty input: no rows and nothing divided.
        const std::unique_ptr<Data> d = codedRecord("");
        EXPECT_EQ(d->origsize, 0);
        EXPECT_EQ(d->noofchars, 0);
    }
    {
        // One value repeated: one row with probability 1.
        const std::unique_ptr<Data> d = codedRecord("zzzzz");
        ASSERT_EQ(d->noofchars, 1);
        EXPECT_EQ(d->number[0], 5);
        EXPECT_EQ(d->probs[0], 1.0f);
    }
    {
        // Every value 1 to 255 once: ascending rows of 1/255, the sort moves none.
        std::string all;
        for (int v = 255; v >= 1; --v) all.push_back(static_cast<char>(v));
        const std::unique_ptr<Data> d = codedRecord(all);
        ASSERT_EQ(d->noofchars, 255);
        for (int r = 0; r < 255; ++r) {
            EXPECT_EQ(d->chars[r], r + 1);
            EXPECT_EQ(d->probs[r], 1.0f / 255.0f);
        }
    }
}

// --- code assignment ----------------------------------------------------------

struct CodeCase {
    const char* name;
    std::string input;
    std::vector<std::pair<unsigned char, const char*>> codes;  // symbol, code
};

std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }

class Codes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Codes, AssignsTheseCodes) {
    const CodeCase& c = GetParam();
    const std::unique_ptr<Data> d = codedRecord(c.input);
    ASSERT_EQ(d->noofchars, static_cast<int>(c.codes.size()));
    for (const auto& [symbol, code] : c.codes) EXPECT_EQ(codeOf(*d, symbol), code) << "symbol " << symbol;
    // Lengths never fall from row to row, and entries beyond a length are 0.
    for (int r = 0; r < d->noofchars; ++r) {
        if (r > 0) {
            EXPECT_LE(d->length[r - 1], d->length[r]) << "row " << r;
        }
        for (int j = d->length[r]; j < kMaxCodeBits; ++j) EXPECT_EQ(d->bits[r][j], 0) << "row " << r << " entry " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Codes,
    ::testing::Values(
        // Two passes; the group of B and R and of C and D cut in pass 3.
        CodeCase{"abracadabra", "ABRACADABRA", {{'A', "00"}, {'B', "01"}, {'R', "11"}, {'C', "100"}, {'D', "101"}}},
        // The length ordering moves the 1-bit code to row 0.
        CodeCase{"abc", "abc", {{'a', "1"}, {'b', "00"}, {'c', "01"}}},
        // A group reaching the threshold only with its last row waits a pass.
        CodeCase{"abcde", "abcde", {{'a', "01"}, {'b', "10"}, {'c', "11"}, {'d', "000"}, {'e', "001"}}},
        // Passes without any cut still halve the threshold.
        CodeCase{"passesWithoutCut", "AAAAAAAABC", {{'A', "0"}, {'B', "10"}, {'C', "11"}}},
        // Single-precision running sums: C to F add up to 0.24999999, no cut in pass 2.
        CodeCase{"singlePrecisionSums",
                 textOf({{'A', 64}, {'B', 42}, {'C', 13}, {'D', 11}, {'E', 7}, {'F', 5}, {'G', 2}}),
                 {{'A', "00"}, {'B', "01"}, {'C', "100"}, {'D', "101"}, {'E', "111"}, {'F', "1100"}, {'G', "1101"}}},
        // A running sum equal to the threshold stops the scan.
        CodeCase{"sumEqualsThreshold", "aabbccdd", {{'a', "00"}, {'b', "01"}, {'c', "10"}, {'d', "11"}}},
        // Two symbols of equal weight: one pass.
        CodeCase{"twoEqual", "AB", {{'A', "0"}, {'B', "1"}}},
        // Two symbols, skewed.
        CodeCase{"twoSkewed", "AAAB", {{'A', "0"}, {'B', "1"}}},
        // One symbol: the empty code.
        CodeCase{"oneSymbol", "aaaa", {{'a', ""}}},
        // Doubling counts: codes of 10 bits, whose leaves lie beyond 3000 slots.
        CodeCase{"doublingCounts",
                 textOf({{'a', 1024}, {'b', 512}, {'c', 256}, {'d', 128}, {'e', 64}, {'f', 32}, {'g', 16}, {'h', 8},
                         {'i', 4}, {'j', 2}, {'k', 1}}),
                 {{'a', "0"},
                  {'b', "10"},
                  {'c', "110"},
                  {'d', "1110"},
                  {'e', "11110"},
                  {'f', "111110"},
                  {'g', "1111110"},
                  {'h', "11111110"},
                  {'i', "111111110"},
                  {'j', "1111111110"},
                  {'k', "1111111111"}}}),
    RowName());

// genCodes returns at once on an empty table: it writes no row. The record
// leaves `length` as construction found it, so the rows are filled with a
// mark first and must still hold it.
TEST(Codes, EmptyTableGetsNoCodes) {
    const std::unique_ptr<Data> d = freshRecord();
    constexpr std::int16_t kUnwritten = 0x5A5A;
    for (int r = 0; r < kTableRows; ++r) d->length[r] = kUnwritten;
    d->countSymbols(nullptr, 0);
    d->sortProbs();
    d->genCodes();
    EXPECT_EQ(d->noofchars, 0);
    for (int r = 0; r < kTableRows; ++r) EXPECT_EQ(d->length[r], kUnwritten) << "row " << r;
}

TEST(Codes, AllByteValuesOnceGiveSevenBitsThenAscendingEightBitCodes) {
    const std::unique_ptr<Data> d = codedRecord(everyByteValueOnce());
    ASSERT_EQ(d->noofchars, 255);
    EXPECT_EQ(codeText(*d, 0), "1111111");
    for (int r = 1; r < 255; ++r) {
        EXPECT_EQ(codeText(*d, r), std::bitset<8>(static_cast<unsigned long long>(r - 1)).to_string()) << "row " << r;
    }
}

// No code is the beginning of another, for tables of every shape the
// compressing side can make; codes stay within the bits rows.
TEST(Codes, SeededTablesGivePrefixFreeCodes) {
    const std::uint32_t seed = 20240611;
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        const int symbols = 2 + static_cast<int>(rng() % 254);
        const int budget = symbols + static_cast<int>(rng() % static_cast<std::uint32_t>(kMaxBytes - symbols + 1));
        std::vector<std::pair<unsigned char, int>> counts;
        int left = budget;
        for (int s = 0; s < symbols; ++s) {
            // Counts of every scale: from single ones to thousands.
            const int most = left - (symbols - s - 1);
            const int shift = static_cast<int>(rng() % 15);
            int count = 1 + static_cast<int>(rng() % static_cast<std::uint32_t>(1 << shift));
            if (count > most) count = most;
            counts.push_back({static_cast<unsigned char>(s + 1), count});
            left -= count;
        }
        const std::unique_ptr<Data> d = codedRecord(textOf(counts));
        ASSERT_EQ(d->noofchars, symbols);
        std::set<std::string> codes;
        for (int r = 0; r < symbols; ++r) {
            ASSERT_GE(d->length[r], 1);
            ASSERT_LE(d->length[r], kMaxCodeBits);
            codes.insert(codeText(*d, r));
        }
        ASSERT_EQ(codes.size(), static_cast<std::size_t>(symbols)) << "seed " << seed << " round " << round;
        // In sorted order a code that begins another stands right before one
        // that it begins.
        for (auto it = codes.begin(); std::next(it) != codes.end(); ++it) {
            const std::string& next = *std::next(it);
            ASSERT_NE(next.compare(0, it->size(), *it), 0)
                << *it << " begins " << next << ", seed " << seed << " round " << round;
        }
    }
}

// Counts of a few small values, so that the exact sums of a group's rows
// often equal a threshold, over totals that are no power of two (where the
// rounded sums may fall short of it or pass it) and over totals that are:
// the codes agree with the reference's, which adds up every rounded sum.
TEST(Codes, SumsThatMeetAThresholdExactlyGiveTheReferenceCodes) {
    std::mt19937 rng(2027);
    constexpr int kSteps[] = {1, 2, 3, 4, 6, 8, 12, 16, 24};
    for (int round = 0; round < 400; ++round) {
        const int symbols = 3 + static_cast<int>(rng() % 253);
        const int kinds = 1 + static_cast<int>(rng() % std::size(kSteps));
        std::vector<std::pair<unsigned char, int>> counts;
        for (int s = 0; s < symbols; ++s) {
            counts.push_back({static_cast<unsigned char>(s + 1), kSteps[rng() % static_cast<unsigned>(kinds)]});
        }
        if (round % 4 == 0) {
            // Up to a power of two, by the first symbol's count.
            int total = 0;
            for (const auto& row : counts) total += row.second;
            int power = 1;
            while (power < total) power *= 2;
            counts[0].second += power - total;
        }
        const std::unique_ptr<Data> d = codedRecord(textOf(counts));
        std::vector<unsigned char> stored(d->chars, d->chars + d->noofchars);
        std::vector<int> storedcounts(d->number, d->number + d->noofchars);
        for (const ref::CodedRow& row : ref::assignCodes(stored, storedcounts)) {
            ASSERT_EQ(codeOf(*d, row.symbol), row.code) << "round " << round << ", symbol " << int{row.symbol};
        }
    }
}

// The splitting deals the codes in rising order along the rows (the group in
// front gets the 0), and the ordering by length keeps the order of equal
// lengths: so the lengths rise along the rows, and codes of one length rise
// with them. Of each table's codes only that arrangement has both. Small
// tables shaped as short texts ruled by a few symbols (a few large counts,
// then many of 1 to 3) move their rows furthest: each has its rows put in
// order by moves that stop half way and by counting.
TEST(Codes, LengthsRiseAndCodesOfOneLengthRiseWithThem) {
    const std::uint32_t seed = 424242;
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        const bool ruled = round % 2 == 0;
        const int symbols = ruled ? 20 + static_cast<int>(rng() % 21) : 2 + static_cast<int>(rng() % 254);
        std::vector<std::pair<unsigned char, int>> counts;
        int left = kMaxBytes;
        for (int s = 0; s < symbols; ++s) {
            int count = ruled ? (s < 3 ? 100 + static_cast<int>(rng() % 400) : 1 + static_cast<int>(rng() % 3))
                              : 1 + static_cast<int>(rng() % (1u << (rng() % 12)));
            count = std::min(count, left - (symbols - s - 1));
            counts.push_back({static_cast<unsigned char>(s + 1), count});
            left -= count;
        }
        const std::unique_ptr<Data> d = codedRecord(textOf(counts));
        for (int r = 1; r < d->noofchars; ++r) {
            ASSERT_LE(d->length[r - 1], d->length[r]) << "row " << r << ", seed " << seed << " round " << round;
            if (d->length[r - 1] == d->length[r]) {
                ASSERT_LT(d->codevalue[r - 1], d->codevalue[r]) << "row " << r << ", seed " << seed << " round " << round;
            }
        }
    }
}

// --- the decoding tree ----------------------------------------------------------

// createTree writes the slots on the codes' paths and nothing else: the
// record leaves the tree as it found it, so the tests fill it with a mark of
// their own first.
constexpr unsigned char kUntouched = 0xEE;

TEST(Tree, AbracadabraSlots) {
    const std::unique_ptr<Data> d = codedRecord("ABRACADABRA");
    std::memset(d->tree, kUntouched, sizeof d->tree);
    d->createTree();
    std::vector<unsigned char> expected(kTreeSlots, kUntouched);
    for (const int inner : {1, 2, 3, 6}) expected[static_cast<std::size_t>(inner)] = 1;
    expected[4] = 'A';
    expected[5] = 'B';
    expected[7] = 'R';
    expected[12] = 'C';
    expected[13] = 'D';
    for (const int mark : {8, 9, 10, 11, 14, 15, 24, 25, 26, 27}) expected[static_cast<std::size_t>(mark)] = 0;
    for (int s = 0; s < kTreeSlots; ++s) ASSERT_EQ(d->tree[s], expected[static_cast<std::size_t>(s)]) << "slot " << s;
}

TEST(Tree, EmptyTableWritesNoSlot) {
    const std::unique_ptr<Data> d = codedRecord("");
    std::memset(d->tree, kUntouched, sizeof d->tree);
    d->createTree();
    for (int s = 0; s < kTreeSlots; ++s) ASSERT_EQ(d->tree[s], kUntouched) << "slot " << s;
}

TEST(Tree, RowsFromTheOneGivenOn) {
    // Rows 3 and 4 of ABRACADABRA, C (100) and D (101): only their paths.
    const std::unique_ptr<Data> d = codedRecord("ABRACADABRA");
    std::memset(d->tree, kUntouched, sizeof d->tree);
    d->createTree(3);
    std::vector<unsigned char> expected(kTreeSlots, kUntouched);
    for (const int inner : {1, 3, 6}) expected[static_cast<std::size_t>(inner)] = 1;
    expected[12] = 'C';
    expected[13] = 'D';
    for (const int mark : {24, 25, 26, 27}) expected[static_cast<std::size_t>(mark)] = 0;
    for (int s = 0; s < kTreeSlots; ++s) ASSERT_EQ(d->tree[s], expected[static_cast<std::size_t>(s)]) << "slot " << s;
}

TEST(Tree, OneSymbolLiesInSlotTwo) {
    const std::unique_ptr<Data> d = codedRecord("qqq");
    d->createTree();
    EXPECT_EQ(d->tree[1], 1);
    EXPECT_EQ(d->tree[2], 'q');
    EXPECT_EQ(d->tree[4], 0);
    EXPECT_EQ(d->tree[5], 0);
}

TEST(Tree, TwoSymbolsAndAByteOfValueOne) {
    // Byte 1 as a leaf holds the same value as an inner slot: only its
    // marks tell it is a leaf.
    const std::unique_ptr<Data> d = codedRecord(bytes({0x01, 0x01, 0x01, 0x41}));
    d->createTree();
    EXPECT_EQ(d->tree[1], 1);
    EXPECT_EQ(d->tree[2], 0x01);
    EXPECT_EQ(d->tree[3], 0x41);
    for (const int mark : {4, 5, 6, 7}) EXPECT_EQ(d->tree[mark], 0) << "slot " << mark;
}

// Codes laid out by hand: the leaf slot is the code with a 1 written in front.
TEST(Tree, LeafSlotOfACode) {
    const struct {
        const char* code;
        int leaf;
    } rows[] = {
        {"0", 2},                   // the shortest codes, children of the root
        {"1", 3},                   //
        {"101", 13},                // bits walked from the first on
        {"111111111", 1023},        // the longest code a 3000-slot tree holds whole
        {"0111011011", 1499},       // its last leaf slot
        {"1111111111", 2047},       // beyond 3000 slots: the tree is wide enough
        {"111111111111111", 65535}, // the longest code: marks in the last two slots
    };
    for (const auto& row : rows) {
        const std::unique_ptr<Data> d = freshRecord();
        d->noofchars = 1;
        d->chars[0] = 'x';
        d->length[0] = static_cast<std::int16_t>(std::strlen(row.code));
        for (int j = 0; j < d->length[0]; ++j) d->bits[0][j] = static_cast<std::int16_t>(row.code[j] - '0');
        d->createTree();
        EXPECT_EQ(d->tree[row.leaf], 'x') << row.code;
        EXPECT_EQ(d->tree[2 * row.leaf], 0) << row.code;
        EXPECT_EQ(d->tree[2 * row.leaf + 1], 0) << row.code;
        EXPECT_EQ(d->tree[row.leaf / 2], 1) << row.code;
    }
}
