// Decoding of compressed files in memory: the worked examples, and files that
// the program no longer writes but must still read as they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// Streams of 4 KB and more are decoded as two halves at once, the second
// half from a bit in the middle that need not begin a code: whatever the
// stream, the outcome and the bytes must be those of the codes it holds.
// Each input is packed as it is and altered near the middle and the ends:
// a code left out (fewer codes than the counts, sound), two codes exchanged
// (sound), a code added or replaced by another (a symbol beyond its count,
// refused). Text falls in step at once; an alternation of two codes after
// random letters can keep the second half out of step for good, so that the
// first decodes the rest; codes of up to 14 bits stop the bursts often.
TEST(Inflation, TwoHalvesDecodeWhatTheStreamHolds) {
    std::mt19937 rng(1717);
    const auto letters = [&](const char* alphabet, int count) {
        std::string s;
        const auto n = std::strlen(alphabet);
        for (int i = 0; i < count; ++i) s.push_back(alphabet[rng() % n]);
        return s;
    };
    std::vector<std::pair<std::string, std::string>> inputs;
    inputs.emplace_back("text", letters("etaoinshrdlu etaoin etaoin ee    tt", 20000));
    for (const char* pattern : {"ab", "abb", "acca", "dccdcddc"}) {
        for (const int filler : {0, 100, 300, 700, 1100, 1500, 2100, 2600}) {
            std::string s = letters("abcdefghij", filler);
            while (s.size() < 30000) s += pattern;
            inputs.emplace_back(std::string(pattern) + " after " + std::to_string(filler), s);
        }
    }
    std::string doubling;
    for (int s = 0; s < 15; ++s) doubling.append(static_cast<std::size_t>(1) << s, static_cast<char>('A' + s));
    std::shuffle(doubling.begin(), doubling.end(), rng);
    inputs.emplace_back("doubling counts", doubling);

    for (const auto& [what, input] : inputs) {
        const std::unique_ptr<Data> coded = codedRecord(input);
        const std::size_t places[] = {0, input.size() / 2 - 3, input.size() / 2, input.size() / 2 + 5,
                                      input.size() / 2 + 40, input.size() - 2};
        std::vector<std::pair<std::string, bool>> streams = {{input, true}};
        for (const std::size_t at : places) {
            std::string fewer = input;
            fewer.erase(at, 1);
            streams.emplace_back(fewer, true);
            std::string exchanged = input;
            std::swap(exchanged[at], exchanged[at + 1]);
            streams.emplace_back(exchanged, true);
            std::string more = input;
            more.insert(at, 1, input[at]);
            streams.emplace_back(more, false);
            if (input[at] != input[at + 1]) {
                std::string replaced = input;
                replaced[at] = input[at + 1];
                streams.emplace_back(replaced, false);
            }
        }
        for (const auto& [symbols, sound] : streams) {
            const Inflated i = inflateInMemory(packedFile(*coded, symbols));
            if (sound) {
                ASSERT_EQ(i.outcome, Outcome::done) << what;
                EXPECT_TRUE(i.bytes == symbols) << what;
            } else {
                EXPECT_EQ(i.outcome, Outcome::notValid) << what;
            }
        }
    }
}
