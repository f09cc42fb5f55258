// SPDX-License-Identifier: BSD-2-Clause
// Round trips: generated inputs of every alphabet size, skew and length up to
// the limit come back byte for byte, in memory and through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder_support.h"
#include "inflate/inflate_work.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"

using namespace sornel_test;

namespace {

// The seed of the generated inputs where SORNEL_SEED chooses none.
constexpr std::uint32_t kSeed = 1234567;

// Compresses and inflates `input` in memory, each on its own record.
// Returns false for an input whose packed stream does not fit.
bool roundTrip(const std::string& input, const std::string& context) {
    const Compressed c = compressInMemory(input);
    if (c.outcome == Outcome::tooLarge) return false;
    EXPECT_EQ(c.outcome, Outcome::done) << context;
    const Inflated i = inflateInMemory(c.file);
    EXPECT_EQ(i.outcome, Outcome::done) << context;
    EXPECT_EQ(difference(i.bytes, input), "") << context;
    return true;
}

}  // namespace

TEST(RoundTrip, GeneratedInputs) {
    const std::uint32_t seed = seedFromEnvironment(kSeed);
    const int alphabets[] = {1, 2, 3, 5, 8, 30, 100, 254, 255};
    const int sizes[] = {1, 2, 7, 8, 9, 100, 1000, 4096, 20000, kMaxBytes};
    for (const int alphabet : alphabets) {
        for (const int size : sizes) {
            if (size < alphabet) continue;
            for (const bool skewed : {false, true}) {
                // One generator per case, so that a failing case can be run alone.
                const std::uint32_t caseSeed = seed ^ static_cast<std::uint32_t>(alphabet * 100003 + size * 2 + skewed);
                std::mt19937 rng(caseSeed);
                const std::string input = generateInput(rng, alphabet, size, skewed ? Draw::halving : Draw::uniform);
                const std::string context = "seed " + std::to_string(seed) + ": " + std::to_string(alphabet) +
                                            " symbols, " + std::to_string(size) + " bytes, " +
                                            (skewed ? "skewed" : "uniform");
                // Only streams of many long codes at the size limit may not fit.
                if (!roundTrip(input, context)) {
                    EXPECT_TRUE(size == kMaxBytes && alphabet >= 100) << context << " was refused as too large";
                }
                if (HasFailure()) return;
            }
        }
    }
}

TEST(RoundTrip, RandomLengthsAndMixes) {
    const std::uint32_t seed = seedFromEnvironment(kSeed) + 1;
    std::mt19937 rng(seed);
    for (int round = 0; round < 400; ++round) {
        const int alphabet = 1 + static_cast<int>(rng() % 255);
        const int size = static_cast<int>(rng() % (round % 8 == 0 ? kMaxBytes + 1 : 3000));
        const std::string input = generateInput(rng, alphabet, size, rng() % 2 == 0 ? Draw::halving : Draw::uniform);
        roundTrip(input, "seed " + std::to_string(seed) + " round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(RoundTrip, ChosenTables) {
    std::mt19937 rng(99);
    // The doubling counts in a shuffled order.
    std::string doubling = doublingCounts();
    std::shuffle(doubling.begin(), doubling.end(), rng);
    // The byte values 1 and 255 at both ends of the table, and a symbol of
    // byte value 1 that the decoding tree knows only by its marks.
    std::string ends;
    for (int i = 0; i < 3000; ++i) ends.push_back(static_cast<char>(i % 3 == 0 ? 1 : i % 3 == 1 ? 255 : 2));
    const std::string all = everyByteValueOnce();
    const struct {
        const char* what;
        std::string input;
    } rows[] = {
        {"doubling counts", doubling},                             // codes decoded beyond the fast look-up
        {"bytes 1, 2 and 255", ends},                              // extreme byte values
        {"every byte value once", all},                            // 7- and 8-bit codes
        {"one symbol at the limit", std::string(kMaxBytes, 'z')},  // no code bits, largest count
        {"one byte", "Q"},                                         // the shortest input
        {"two symbols, one of each", "xy"},                        //
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(roundTrip(row.input, row.what)) << row.what;
    }
}

// One work memory for many inflations, as a context keeps it. The look-ups
// of a large input are counted in it, and an inflation that ends leaves the
// counts clear for the next; one refused part way, or memory of unknown
// content, leaves them marked as not clear, and the next clears them first.
TEST(RoundTrip, OneWorkMemoryForManyInflations) {
    std::mt19937 rng(seedFromEnvironment(kSeed) + 2);
    const std::string input = generateInput(rng, 60, 20000, Draw::textLike);
    const Compressed c = compressInMemory(input);
    ASSERT_EQ(c.outcome, Outcome::done);
    // The most frequent symbol's count one lower: its codes are those of
    // the input, which then holds one code more than the counts allow.
    std::string tooMany = c.file;
    const std::size_t count = 2 + static_cast<std::size_t>(static_cast<unsigned char>(c.file[0]));
    tooMany[count] = static_cast<char>(tooMany[count] - 1);

    const auto work = std::make_unique<InflateWork>();
    const auto inflate = [&work](const std::string& file) {
        ExactBlock in(file);
        std::unique_ptr<Data> d = freshRecord();
        std::vector<unsigned char> out(kMaxBytes);
        int size = -1;
        const Outcome outcome = d->inflateBytes(in.data(), static_cast<int>(file.size()), out.data(), kMaxBytes,
                                                &size, *work);
        return outcome == Outcome::done ? std::string(out.begin(), out.begin() + size) : std::string("refused");
    };
    const auto hitsAreClear = [&work] {
        return std::all_of(std::begin(work->hits), std::end(work->hits), [](std::uint32_t h) { return h == 0; });
    };
    std::fill(std::begin(work->hits), std::end(work->hits), 0x5A5A5A5Au);
    work->hitsclear = false;
    EXPECT_EQ(difference(inflate(c.file), input), "") << "after memory of unknown content";
    EXPECT_TRUE(work->hitsclear && hitsAreClear());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(inflate(tooMany), "refused");
        EXPECT_FALSE(work->hitsclear) << "the refusal did not stop part way, as this test needs";
        EXPECT_EQ(difference(inflate(c.file), input), "") << "after a refusal, round " << round;
        EXPECT_TRUE(work->hitsclear && hitsAreClear());
    }
}

TEST(RoundTrip, ThroughTheProgram) {
    std::mt19937 rng(seedFromEnvironment(kSeed) + 2);
    const struct {
        int alphabet;
        bool skewed;
        int size;
    } rows[] = {
        {2, true, kMaxBytes},   // many zero bytes in the stream, at the limit
        {60, false, 5000},      // text-like
        {255, true, 12345},     // every value, long codes
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const std::string input = generateInput(rng, row.alphabet, row.size, row.skewed ? Draw::halving : Draw::uniform);
        writeFile(dir / "in", input);
        RunOptions options;
        options.workdir = dir.path().c_str();
        const RunResult c = runSornel("c", "in\nout\n", options);
        ASSERT_EQ(c.status, 0) << c.out;
        // The program writes the same file as the in-memory coder.
        EXPECT_EQ(difference(readFile(dir / "out"), compressInMemory(input).file), "") << row.alphabet;
        const RunResult i = runSornel("i", "out\nback\n", options);
        ASSERT_EQ(i.status, 0) << i.out;
        EXPECT_EQ(difference(readFile(dir / "back"), input), "") << row.alphabet;
    }
}
