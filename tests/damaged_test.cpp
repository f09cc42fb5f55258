// SPDX-License-Identifier: BSD-2-Clause
// Damaged compressed files (fixtures.h): every break of the file layout is
// refused, in memory and through the program; the files next to them that
// are sound (if unusual) still decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "coder_support.h"
#include "data.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// A stream of at most 8 * kMaxBytes bits never yields more codes than it has
// bits: a guard of this size behind the output catches any decoding that runs
// past the output's kMaxBytes, without a sanitizer.
constexpr std::size_t kOutputGuard = 8 * (static_cast<std::size_t>(kMaxBytes) + 1);
constexpr unsigned char kGuardByte = 0xA5;

struct WithinLargerBlocks {
    Outcome outcome;
    bool wrotePastOutput;
};

// Inflates the `file.size()` bytes of a block that goes on with `beyond`,
// into an output followed by a guard. So that a plain build shows a bound it
// does not keep: a read past the file's end finds the rest of a sound file
// and decodes it, and a write past the output marks the guard.
WithinLargerBlocks inflateWithinLargerBlocks(const std::string& file, const std::string& beyond) {
    const std::string block = file + beyond;
    std::vector<unsigned char> out(static_cast<std::size_t>(kMaxBytes) + kOutputGuard, kGuardByte);
    int size = -1;
    const auto d = std::make_unique<Data>();
    const Outcome outcome = d->inflateBytes(reinterpret_cast<const unsigned char*>(block.data()),
                                            static_cast<int>(file.size()), out.data(), &size);
    return {outcome, std::any_of(out.begin() + kMaxBytes, out.end(), [](unsigned char b) { return b != kGuardByte; })};
}

// Every row is refused by one check alone, so that a slip in any one check
// changes an outcome here, in every build.
TEST(DamagedFile, EveryBreakOfTheLayoutIsRefused) {
    for (const DamagedFile& c : damagedFiles()) {
        const WithinLargerBlocks within = inflateWithinLargerBlocks(c.file, c.beyond);
        EXPECT_EQ(within.outcome, Outcome::notValid) << c.defect << (c.beyond.empty() ? "" : ", a sound file beyond its end");
        EXPECT_FALSE(within.wrotePastOutput) << c.defect;
        EXPECT_EQ(inflateInMemory(c.file).outcome, Outcome::notValid) << c.defect;
    }
}

// The worked examples are sound files too: Worked.InflatesToTheInput decodes them.
TEST(DamagedFile, SoundFilesBesideTheDamagedOnesDecode) {
    // The premise of the long codes' row.
    const std::unique_ptr<Data> longcodes = codedRecord(longCodesInput());
    ASSERT_EQ(codeOf(*longcodes, 0x01), "0");
    ASSERT_EQ(codeOf(*longcodes, 0x21).size(), 10u);
    ASSERT_EQ(codeOf(*longcodes, 0x26).size(), 15u);
    ASSERT_EQ(codeOf(*longcodes, 0x27).size(), 15u);
    for (const SoundFile& c : soundFiles()) {
        const Inflated d = inflateInMemory(c.file);
        EXPECT_EQ(d.outcome, Outcome::done) << c.what;
        EXPECT_EQ(hex(d.bytes), hex(c.bytes)) << c.what;
    }
}

// Every single-bit flip of the code bits of a long input over few values,
// and of a short one, that leaves whole codes: it inflates to what a plain
// reading of the codes gives, or is refused where that raises a symbol over
// its count. Catches the counting of the look-ups dropped, or the second
// symbol of a pair not counted, on the long input's way (counted by table
// entry, it is more than 5 times the table's entries long) and on the short
// one's (counted by symbol).
TEST(DamagedFile, EveryBitFlipThatRaisesACountIsRefused) {
    const std::uint32_t seed = seedFromEnvironment(424242);
    std::mt19937 rng(seed);
    for (const int size : {3000, 60}) {
        const std::string text = generateInput(rng, 6, size, Draw::halving);
        const std::unique_ptr<Data> coded = codedRecord(text);
        // The codes as a binary tree of nodes {child for 0, child for 1,
        // symbol}; a leaf has no children.
        struct Node {
            int next[2] = {0, 0};
            int symbol = -1;
        };
        std::vector<Node> tree(1);
        for (int r = 0; r < coded->noofchars; ++r) {
            int at = 0;
            for (const char bit : codeText(*coded, r)) {
                if (tree[static_cast<std::size_t>(at)].next[bit - '0'] == 0) {
                    tree[static_cast<std::size_t>(at)].next[bit - '0'] = static_cast<int>(tree.size());
                    tree.emplace_back();
                }
                at = tree[static_cast<std::size_t>(at)].next[bit - '0'];
            }
            tree[static_cast<std::size_t>(at)].symbol = coded->chars[r];
        }
        const std::string bits = codeBits(*coded, text);
        int refused = 0;
        for (std::size_t flip = 0; flip < bits.size(); ++flip) {
            std::string flipped = bits;
            flipped[flip] = flipped[flip] == '0' ? '1' : '0';
            std::string symbols;
            int at = 0;
            for (const char bit : flipped) {
                at = tree[static_cast<std::size_t>(at)].next[bit - '0'];
                if (tree[static_cast<std::size_t>(at)].symbol >= 0) {
                    symbols.push_back(static_cast<char>(tree[static_cast<std::size_t>(at)].symbol));
                    at = 0;
                }
            }
            if (at != 0) continue;  // ends inside a code: another check's
            bool over = false;
            for (int r = 0; r < coded->noofchars; ++r) {
                const auto count = std::count(symbols.begin(), symbols.end(), static_cast<char>(coded->chars[r]));
                over = over || count > coded->number[r];
            }
            refused += over ? 1 : 0;
            const Inflated d = inflateInMemory(fileOfCodeBits(*coded, flipped));
            ASSERT_EQ(d.outcome, over ? Outcome::notValid : Outcome::done)
                << "seed " << seed << ", " << size << " bytes, bit " << flip << " flipped";
            if (!over) {
                ASSERT_EQ(difference(d.bytes, symbols), "") << "seed " << seed << ", bit " << flip << " flipped";
            }
        }
        EXPECT_GT(refused, 0) << size << " bytes: no flip raised a count";
    }
}

// Through the program: the message, status 1, and no inflated file touched.
class RefusedRun : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedRun, IsRefusedAndNoInflatedFileIsCreated) {
    ScratchDir dir;
    const std::string& file = damagedFile(GetParam()).file;
    writeFile(dir / "bad.srn", file);
    const RunResult r = runSornel("i", "bad.srn out.txt\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("i", notValid("bad.srn")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir / "out.txt"));
    EXPECT_EQ(readFile(dir / "bad.srn"), file);
}

INSTANTIATE_TEST_SUITE_P(DamagedFile, RefusedRun,
                         ::testing::Values("empty file", "ends one payload byte short", "gap past the end of a one-byte stream",
                                           "padding bit set below the code bits", "one symbol, one code bit",
                                           "two compressed files joined", "a line appended"),
                         TextName());

TEST(DamagedFileRun, AnExistingInflatedFileIsLeftAsItWas) {
    ScratchDir dir;
    writeFile(dir / "bad.srn", damagedFile("ends before the payload").file);
    writeFile(dir / "out.txt", "keep me");
    chmod((dir / "out.txt").c_str(), 0640);
    const RunResult r = runSornel("i", "bad.srn out.txt\n", {dir.path().c_str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, failedRun("i", notValid("bad.srn")));
    EXPECT_EQ(readFile(dir / "out.txt"), "keep me");
    struct stat st;
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The same name for both files: the damaged file itself stays.
TEST(DamagedFileRun, ADamagedFileNamedAsItsOwnOutputStays) {
    ScratchDir dir;
    const std::string& file = damagedFile("symbol decoded more often than its count").file;
    writeFile(dir / "bad.srn", file);
    const RunResult r = runSornel("i", "bad.srn bad.srn\n", {dir.path().c_str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "bad.srn"), file);
}

}  // namespace

// Streams of 512 bytes and more are decoded as two halves at once (with entries
// of two codes below 10 KB of bytes, of up to six above), the second half
// from a bit in the middle that need not begin a code: whatever the
// stream, the outcome and the bytes must be those of the codes it holds.
// Each input is packed as it is and altered near the middle and the ends:
// a code left out (fewer codes than the counts, sound), two codes exchanged
// (sound), a code added or replaced by another (a symbol beyond its count,
// refused). Text falls in step at once; an alternation of two codes after
// random letters can keep the second half out of step for good, so that the
// first decodes the rest; codes of up to 14 bits stop the bursts often.
TEST(DamagedFile, TwoHalvesDecodeWhatTheStreamHolds) {
    std::mt19937 rng(1717);
    const auto letters = [&](const char* alphabet, int count) {
        std::string s;
        const auto n = std::strlen(alphabet);
        for (int i = 0; i < count; ++i) s.push_back(alphabet[rng() % n]);
        return s;
    };
    // Sixty symbols of one byte each, in front of every input: codes longer
    // than the table, and below 10 KB entries of two codes.
    std::string rare;
    for (int v = 128; v < 188; ++v) rare.push_back(static_cast<char>(v));
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const int size : {1200, 6000, 20000}) {
        inputs.emplace_back("text of " + std::to_string(size),
                            rare + letters("etaoinshrdlu etaoin etaoin ee    tt", size));
    }
    // Counts 1, 2, 4, ... 4096 of 13 symbols: codes of up to 12 bits in
    // 8191 bytes, entries of two codes.
    std::string halving;
    for (int s = 0; s < 13; ++s) halving.append(static_cast<std::size_t>(1) << s, static_cast<char>('A' + s));
    std::shuffle(halving.begin(), halving.end(), rng);
    inputs.emplace_back("counts 1 to 4096", halving);
    for (const std::size_t size : {std::size_t{8000}, std::size_t{30000}}) {
        for (const char* pattern : {"ab", "abb", "acca", "dccdcddc"}) {
            for (const int filler : {0, 100, 300, 700, 1100, 1500, 2100, 2600}) {
                std::string s = rare + letters("abcdefghij", filler);
                while (s.size() < size) s += pattern;
                inputs.emplace_back(std::string(pattern) + " after " + std::to_string(filler) + " in " +
                                        std::to_string(size),
                                    s);
            }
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
