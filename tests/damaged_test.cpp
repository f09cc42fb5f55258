// SPDX-License-Identifier: BSD-2-Clause
// Damaged compressed files (fixtures.h): every break of the file layout is
// refused, in memory and through the program; the files next to them that
// are sound (if unusual) still decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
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

// The worked examples are sound files too: WorkedInflation decodes them.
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
