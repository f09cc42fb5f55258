// SPDX-License-Identifier: BSD-2-Clause
// libsornel's calls: their statuses, the bounds of the caller's buffers, the
// same files as the program, and round trips of every size and alphabet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coder_support.h"
#include "library_support.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"
#include "fixtures.h"

using namespace sornel_test;

namespace {

// The seed of the generated inputs where SORNEL_SEED chooses none.
constexpr std::uint32_t kSeed = 7654321;

// Every file of a folder of the project, in name order.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot open " + folder);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kSourceDir = SORNEL_SOURCE_DIR;

// The project's own texts: the worked examples, the benchmark text, the
// round-trip fuzz corpus.
std::vector<std::string> sampleTexts() {
    std::vector<std::string> texts;
    for (const WorkedExample& e : workedExamples()) texts.push_back(e.input);
    texts.push_back(readFile(kSourceDir + "/bench/data/english.txt"));
    for (const std::string& name : filesIn(kSourceDir + "/fuzz/corpus/roundtrip")) texts.push_back(readFile(name));
    return texts;
}

// The compressed file of `text`, by the library.
std::string compressed(sornel_context* ctx, const std::string& text) {
    const CallResult c = compressExact(ctx, text, sornel_compress_bound(text.size()));
    EXPECT_EQ(c.status, SORNEL_OK) << sornel_status_text(c.status);
    return c.bytes;
}

sornel_status compressNull(const std::string& s, std::size_t* n) {
    unsigned char dst[100];
    return sornel_compress(nullptr, s.data(), s.size(), dst, sizeof dst, n);
}

}  // namespace

// --- statuses -----------------------------------------------------------------

TEST(LibraryStatus, EachCallReportsWhatWentWrong) {
    const Context ctx = newContext();
    ASSERT_NE(ctx, nullptr);
    static unsigned char dst[SORNEL_MAX_COMPRESSED];
    const std::string none;
    const std::string abc = "abc";
    const std::string abcFile = kAbcFile;  // inflates to "abc"
    const std::string zero("a\0c", 3);
    const std::string tooLong(SORNEL_MAX_INPUT + 1, 'a');
    std::string tooLongWithZero = tooLong;
    tooLongWithZero[5] = '\0';
    const std::string tooManyCodes = packedStreamTooLarge();
    const std::string largerFile = compressedLargerThanTheInputLimit();
    using LibraryCall = sornel_status (*)(sornel_context*, const std::string&, std::size_t*);
    // Each call with its src and dst, from the text `src`.
    const LibraryCall compress = [](sornel_context* x, const std::string& s, std::size_t* n) {
        return sornel_compress(x, s.data(), s.size(), dst, sizeof dst, n);
    };
    const LibraryCall inflate = [](sornel_context* x, const std::string& s, std::size_t* n) {
        return sornel_inflate(x, s.data(), s.size(), dst, sizeof dst, n);
    };
    const struct {
        const char* what;
        sornel_status expected;
        LibraryCall call;
        const std::string& src;
    } rows[] = {
        {"compress: a text", SORNEL_OK, compress, abc},
        // An empty input needs no pointer.
        {"compress: nothing from NULL", SORNEL_OK,
         [](sornel_context* x, const std::string&, std::size_t* n) { return sornel_compress(x, nullptr, 0, dst, 10, n); },
         none},
        {"compress: a null context", SORNEL_BAD_ARGUMENT,
         [](sornel_context*, const std::string& s, std::size_t* n) { return compressNull(s, n); }, abcFile},
        {"compress: bytes from NULL", SORNEL_BAD_ARGUMENT,
         [](sornel_context* x, const std::string&, std::size_t* n) { return sornel_compress(x, nullptr, 1, dst, 100, n); },
         none},
        {"compress: room at NULL", SORNEL_BAD_ARGUMENT,
         [](sornel_context* x, const std::string&, std::size_t* n) { return sornel_compress(x, "abc", 3, nullptr, 100, n); },
         none},
        // No room, and no pointer to it: the file does not fit.
        {"compress: no room at all", SORNEL_DST_TOO_SMALL,
         [](sornel_context* x, const std::string&, std::size_t* n) { return sornel_compress(x, "abc", 3, nullptr, 0, n); },
         none},
        {"compress: a byte 0", SORNEL_ZERO_BYTE, compress, zero},
        {"compress: one byte over the limit", SORNEL_TOO_LARGE, compress, tooLong},
        // As in the program, the size is checked before the bytes.
        {"compress: over the limit with a byte 0", SORNEL_TOO_LARGE, compress, tooLongWithZero},
        {"compress: codes that need too many packed bytes", SORNEL_TOO_LARGE, compress, tooManyCodes},
        // Catches the room for the file clamped to SORNEL_MAX_INPUT: this one is 32914 bytes.
        {"compress: a file larger than the largest input", SORNEL_OK, compress, largerFile},
        {"inflate: a file", SORNEL_OK, inflate, abcFile},
        {"inflate: nothing", SORNEL_NOT_VALID, inflate, none},
        {"inflate: a text", SORNEL_NOT_VALID, inflate, zero},
        {"inflate: a null context", SORNEL_BAD_ARGUMENT,
         [](sornel_context*, const std::string& s, std::size_t* n) {
             return sornel_inflate(nullptr, s.data(), s.size(), dst, sizeof dst, n);
         },
         abcFile},
        {"inflate: bytes from NULL", SORNEL_BAD_ARGUMENT,
         [](sornel_context* x, const std::string& s, std::size_t* n) {
             return sornel_inflate(x, nullptr, s.size(), dst, sizeof dst, n);
         },
         abcFile},
        {"inflate: room at NULL", SORNEL_BAD_ARGUMENT,
         [](sornel_context* x, const std::string& s, std::size_t* n) { return sornel_inflate(x, s.data(), s.size(), nullptr, 3, n); },
         abcFile},
        {"inflate: two bytes of room for three", SORNEL_DST_TOO_SMALL,
         [](sornel_context* x, const std::string& s, std::size_t* n) { return sornel_inflate(x, s.data(), s.size(), dst, 2, n); },
         abcFile},
    };
    for (const auto& row : rows) {
        std::size_t size = 12345;
        EXPECT_EQ(row.call(ctx.get(), row.src, &size), row.expected) << row.what;
        if (row.expected != SORNEL_OK) {
            EXPECT_EQ(size, 0u) << row.what;
        }
    }
    // No place for the size: refused before anything is read or written.
    EXPECT_EQ(sornel_compress(ctx.get(), "abc", 3, dst, sizeof dst, nullptr), SORNEL_BAD_ARGUMENT);
    EXPECT_EQ(sornel_inflate(ctx.get(), abcFile.data(), abcFile.size(), dst, sizeof dst, nullptr), SORNEL_BAD_ARGUMENT);
    // sornel_free takes NULL.
    sornel_free(nullptr);
}

// Each status named by its own sentence: catches two texts swapped.
TEST(LibraryStatus, EveryStatusHasItsOwnSentence) {
    const struct {
        sornel_status status;
        const char* text;
    } rows[] = {
        {SORNEL_OK, "Success."},
        {SORNEL_ZERO_BYTE, "The input contains a byte of value 0 and cannot be compressed."},
        {SORNEL_TOO_LARGE, "The input is too large to compress."},
        {SORNEL_NOT_VALID, "The input is not a valid compressed file."},
        {SORNEL_DST_TOO_SMALL, "The result does not fit into the destination buffer."},
        {SORNEL_BAD_ARGUMENT, "An argument is a null pointer where a buffer or context is needed."},
    };
    for (const auto& row : rows) EXPECT_STREQ(sornel_status_text(row.status), row.text) << row.status;
    // A value from a newer header still gets a text, never NULL.
    EXPECT_NE(sornel_status_text(static_cast<sornel_status>(7)), nullptr);
}

TEST(LibraryVersion, TheLinkedLibraryNamesTheHeadersVersion) {
    EXPECT_EQ(sornel_version_number(), static_cast<unsigned>(SORNEL_VERSION_NUMBER));
    EXPECT_EQ(std::string(SORNEL_VERSION_STRING), std::to_string(SORNEL_VERSION_MAJOR) + "." +
                                                       std::to_string(SORNEL_VERSION_MINOR) + "." +
                                                       std::to_string(SORNEL_VERSION_PATCH));
    EXPECT_EQ(std::string(sornel_version_string()), SORNEL_VERSION_STRING);
}

// --- buffer bounds -------------------------------------------------------------

// Each call into a block of exactly the size of its result, and of one byte
// less; each reads its input from a block of exactly its size. Beside the
// sample texts, a few hundred generated ones, so that the decoder's fast path
// meets the end of the output and of the stream at every offset. With each
// text's counts, a file of the codes of only its first bytes inflates to
// them (catches the end margin of the fast path off by one), and one of more
// codes than the counts promise, inflated into exactly the room the counts
// promise, is refused without a byte written beyond it (catches the output
// margin one byte short, under AddressSanitizer and by the guard bytes).
TEST(LibraryBounds, ExactRoomSufficesAndOneByteLessIsTooSmall) {
    const Context ctx = newContext();
    const std::uint32_t seed = seedFromEnvironment(kSeed);
    std::mt19937 rng(seed);
    std::vector<std::string> texts = sampleTexts();
    texts.push_back(generateInput(rng, 255, SORNEL_MAX_INPUT, Draw::textLike));
    texts.push_back(generateInput(rng, 2, SORNEL_MAX_INPUT, Draw::textLike));
    constexpr int kGenerated = 300;
    for (int t = 0; t < kGenerated; ++t) {
        const int alphabet = 2 + static_cast<int>(rng() % (t % 4 == 0 ? 254 : 20));
        const int size = alphabet + static_cast<int>(rng() % (t % 10 == 0 ? 20000 : 1500));
        texts.push_back(generateInput(rng, alphabet, size, t % 2 == 0 ? Draw::textLike : Draw::halving));
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(text.size()) + " bytes");
        const std::size_t bound = sornel_compress_bound(text.size());
        EXPECT_EQ(bound, SORNEL_COMPRESS_BOUND(text.size()));
        const std::string file = compressed(ctx.get(), text);
        ASSERT_FALSE(file.empty());
        EXPECT_LE(file.size(), bound);

        const CallResult exact = compressExact(ctx.get(), text, file.size());
        EXPECT_EQ(exact.status, SORNEL_OK);
        EXPECT_EQ(difference(exact.bytes, file), "");
        EXPECT_EQ(compressExact(ctx.get(), text, file.size() - 1).status, SORNEL_DST_TOO_SMALL);
        EXPECT_EQ(compressExact(ctx.get(), text, 0).status, SORNEL_DST_TOO_SMALL);

        const CallResult back = inflateExact(ctx.get(), file, text.size());
        EXPECT_EQ(back.status, SORNEL_OK);
        EXPECT_EQ(difference(back.bytes, text), "");
        if (!text.empty()) {
            EXPECT_EQ(inflateExact(ctx.get(), file, text.size() - 1).status, SORNEL_DST_TOO_SMALL);
        }
        const std::unique_ptr<Data> coded = codedRecord(text);
        if (coded->noofchars < 2) continue;  // a lone symbol's count alone decides
        const std::string first = text.substr(0, rng() % text.size());
        const CallResult part = inflateExact(ctx.get(), packedFile(*coded, first), first.size());
        EXPECT_EQ(part.status, SORNEL_OK) << first.size() << " bytes of codes";
        EXPECT_EQ(difference(part.bytes, first), "");
        const std::string more = text + text.substr(0, 1 + rng() % 16);
        EXPECT_EQ(inflateExact(ctx.get(), packedFile(*coded, more), text.size()).status, SORNEL_NOT_VALID)
            << more.size() - text.size() << " codes more than the counts";
    }
}

TEST(LibraryBounds, TheBoundHoldsAtTheLimits) {
    EXPECT_EQ(sornel_compress_bound(0), 10u);  // the file of an empty input
    EXPECT_EQ(sornel_compress_bound(SORNEL_MAX_INPUT), static_cast<std::size_t>(SORNEL_MAX_COMPRESSED));
    EXPECT_EQ(sornel_compress_bound(SORNEL_MAX_INPUT + 1), 0u);
    EXPECT_EQ(sornel_compress_bound(static_cast<std::size_t>(-1)), 0u);
    // One byte that is the 255th symbol of a table of 255 takes 15 code bits
    // at most; a file of one byte of every value has them all.
    const std::string all = everyByteValueOnce();
    const Context ctx = newContext();
    EXPECT_LE(compressed(ctx.get(), all).size(), sornel_compress_bound(all.size()));
}

// Every file cut short is refused, read from a block of exactly the bytes
// that are left.
TEST(LibraryBounds, AFileCutShortIsRefusedWithoutReadingBeyondIt) {
    const Context ctx = newContext();
    for (const WorkedExample& e : workedExamples()) {
        for (std::size_t size = 0; size < e.file.size(); ++size) {
            EXPECT_EQ(inflateExact(ctx.get(), e.file.substr(0, size), SORNEL_MAX_INPUT).status, SORNEL_NOT_VALID)
                << e.name << " cut to " << size << " bytes";
        }
    }
    const std::string prose = compressed(ctx.get(), readFile(kSourceDir + "/bench/data/english.txt"));
    for (const std::size_t size : {prose.size() - 1, prose.size() / 2, std::size_t{20}}) {
        EXPECT_EQ(inflateExact(ctx.get(), prose.substr(0, size), SORNEL_MAX_INPUT).status, SORNEL_NOT_VALID) << size;
    }
}

// --- the same files as the program ------------------------------------------------

// How the program's run of `mode` on the input `name` ended, as the
// library's status.
sornel_status programStatus(const RunResult& run, const std::string& mode, const std::string& name) {
    if (run.status == 0) return SORNEL_OK;
    if (run.out == failedRun(mode, containsByteZero(name))) return SORNEL_ZERO_BYTE;
    if (run.out == failedRun(mode, tooLargeToCompress(name))) return SORNEL_TOO_LARGE;
    if (run.out == failedRun(mode, notValid(name))) return SORNEL_NOT_VALID;
    ADD_FAILURE() << "the program failed otherwise: " << run.out;
    return SORNEL_BAD_ARGUMENT;
}

TEST(LibraryAndProgram, CompressToTheSameFilesAndRefuseTheSameInputs) {
    const std::uint32_t seed = seedFromEnvironment(kSeed) + 1;
    std::mt19937 rng(seed);
    std::vector<std::string> texts = sampleTexts();
    for (const int alphabet : {1, 2, 17, 90, 200, 255}) {
        for (const int size : {1, 300, 5000, SORNEL_MAX_INPUT}) texts.push_back(generateInput(rng, alphabet, size, Draw::textLike));
    }
    texts.push_back(packedStreamTooLarge());
    texts.push_back(std::string(SORNEL_MAX_INPUT + 1, 'a'));
    std::string zero = generateInput(rng, 40, 2000, Draw::textLike);
    zero[1999] = '\0';
    texts.push_back(zero);

    const Context ctx = newContext();
    ScratchDir dir;
    RunOptions options;
    options.workdir = dir.path().c_str();
    for (std::size_t t = 0; t < texts.size(); ++t) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", text " + std::to_string(t) + " of " +
                     std::to_string(texts[t].size()) + " bytes");
        writeFile(dir / "in", texts[t]);
        const RunResult run = runSornel("c", "in out\n", options);
        const CallResult library = compressExact(ctx.get(), texts[t], SORNEL_MAX_COMPRESSED);
        ASSERT_EQ(library.status, programStatus(run, "c", "in")) << run.out;
        if (run.status == 0) {
            EXPECT_EQ(difference(library.bytes, readFile(dir / "out")), "");
        }
    }
}

TEST(LibraryAndProgram, InflateTheSameFilesToTheSameBytes) {
    const std::uint32_t seed = seedFromEnvironment(kSeed) + 2;
    std::mt19937 rng(seed);
    const Context ctx = newContext();
    std::vector<std::string> files;
    for (const WorkedExample& e : workedExamples()) files.push_back(e.file);
    for (const std::string& name : filesIn(kSourceDir + "/fuzz/corpus/inflate")) files.push_back(readFile(name));
    for (const int alphabet : {1, 3, 60, 255}) files.push_back(compressed(ctx.get(), generateInput(rng, alphabet, 3000, Draw::textLike)));
    // Damaged copies: a byte changed, cut short, longer; and a file beyond
    // the largest the layout allows, of which the program reads only the
    // first bytes.
    const std::size_t whole = files.size();
    for (std::size_t f = 0; f < whole; ++f) {
        std::string changed = files[f];
        changed[rng() % changed.size()] = static_cast<char>(rng());
        files.push_back(changed);
        files.push_back(files[f].substr(0, rng() % files[f].size()));
        files.push_back(files[f] + std::string(1 + rng() % 5, static_cast<char>(rng())));
    }
    std::string huge = files[0];
    huge.resize(SORNEL_MAX_COMPRESSED + 100, 'x');
    files.push_back(huge);

    ScratchDir dir;
    RunOptions options;
    options.workdir = dir.path().c_str();
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", file " + std::to_string(f) + ": " + hex(files[f].substr(0, 24)));
        writeFile(dir / "in.srn", files[f]);
        const RunResult run = runSornel("i", "in.srn out\n", options);
        const CallResult library = inflateExact(ctx.get(), files[f], SORNEL_MAX_INPUT);
        ASSERT_EQ(library.status, programStatus(run, "i", "in.srn")) << run.out;
        if (run.status == 0) {
            EXPECT_EQ(difference(library.bytes, readFile(dir / "out")), "");
        }
        // The size read ahead: refused only where the inflation refuses,
        // never below what it gives.
        std::size_t size = 12345;
        const sornel_status sized = sornel_inflated_size(files[f].data(), files[f].size(), &size);
        if (sized == SORNEL_OK) {
            if (library.status == SORNEL_OK) {
                EXPECT_LE(library.bytes.size(), size);
            }
        } else {
            EXPECT_EQ(sized, SORNEL_NOT_VALID);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(library.status, SORNEL_NOT_VALID);
        }
    }
}

// The size of an inflation read from the symbol table, before inflating.
TEST(LibraryInflatedSize, TheCountsAddedUpOrARefusal) {
    const Context ctx = newContext();
    const std::string abc = compressed(ctx.get(), "abc");
    struct Row {
        const char* what;
        std::string file;
        sornel_status status;
        std::size_t size;
    };
    const std::vector<Row> rows = {
        {"a whole file", abc, SORNEL_OK, 3},
        {"the symbol table alone", abc.substr(0, 2 + 3 * 3), SORNEL_OK, 3},
        {"an empty input's file", compressed(ctx.get(), ""), SORNEL_OK, 0},
        {"one symbol", compressed(ctx.get(), "aaaa"), SORNEL_OK, 4},
        {"empty", "", SORNEL_NOT_VALID, 0},
        {"one byte", "\x03", SORNEL_NOT_VALID, 0},
        {"the last count cut short", abc.substr(0, 2 + 3 * 3 - 1), SORNEL_NOT_VALID, 0},
        {"a symbol count of 256", std::string("\x00\x01", 2) + std::string(3 * 256, '\x01'), SORNEL_NOT_VALID, 0},
        {"a negative symbol count", std::string("\xff\xff", 2) + abc, SORNEL_NOT_VALID, 0},
        {"a count of 0", std::string("\x01\x00" "a" "\x00\x00", 5), SORNEL_NOT_VALID, 0},
        {"a negative count", std::string("\x01\x00" "a" "\xff\xff", 5), SORNEL_NOT_VALID, 0},
        {"counts over the limit", std::string("\x02\x00" "ab" "\xff\x7f\x01\x00", 8), SORNEL_NOT_VALID, 0},
        {"counts at the limit", std::string("\x02\x00" "ab" "\xfe\x7f\x01\x00", 8), SORNEL_OK, 32767},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t size = 12345;
        EXPECT_EQ(sornel_inflated_size(row.file.data(), row.file.size(), &size), row.status);
        EXPECT_EQ(size, row.size);
    }
    std::size_t size = 12345;
    EXPECT_EQ(sornel_inflated_size(abc.data(), abc.size(), nullptr), SORNEL_BAD_ARGUMENT);
    EXPECT_EQ(sornel_inflated_size(nullptr, 1, &size), SORNEL_BAD_ARGUMENT);
    EXPECT_EQ(size, 0u);
    size = 12345;
    EXPECT_EQ(sornel_inflated_size(nullptr, 0, &size), SORNEL_NOT_VALID);
    EXPECT_EQ(size, 0u);
}

// --- round trips -------------------------------------------------------------------

// Sizes from 0 to the limit (every one up to 600 and near the limit, a
// stride between) and alphabets of 0 to 255 symbols, on one context reused
// for every call, each result into a block of exactly the bound's size.
TEST(LibraryRoundTrip, EverySizeAndEveryAlphabet) {
    const std::uint32_t seed = seedFromEnvironment(kSeed) + 3;
    std::mt19937 rng(seed);
    struct Case {
        int size;
        int alphabet;
    };
    std::vector<Case> cases;
    for (int size = 0; size <= SORNEL_MAX_INPUT; size += size < 600 || size > SORNEL_MAX_INPUT - 40 ? 1 : 211) {
        cases.push_back({size, 1 + size % 255});
    }
    // No symbol: only the empty input.
    for (int alphabet = 1; alphabet <= 255; ++alphabet) {
        cases.push_back({alphabet + static_cast<int>(rng() % (SORNEL_MAX_INPUT - 255)), alphabet});
    }
    const Context ctx = newContext();
    for (const Case& c : cases) {
        const std::string text = generateInput(rng, c.alphabet, c.size, Draw::textLike);
        const std::string context = "seed " + std::to_string(seed) + ": " + std::to_string(c.size) + " bytes, " +
                                    std::to_string(c.alphabet) + " symbols";
        const CallResult file = compressExact(ctx.get(), text, sornel_compress_bound(text.size()));
        ASSERT_EQ(file.status, SORNEL_OK) << context << ": " << sornel_status_text(file.status);
        std::size_t size = 0;
        ASSERT_EQ(sornel_inflated_size(file.bytes.data(), file.bytes.size(), &size), SORNEL_OK) << context;
        ASSERT_EQ(size, text.size()) << context;
        // Exactly that room suffices.
        const CallResult back = inflateExact(ctx.get(), file.bytes, size);
        ASSERT_EQ(back.status, SORNEL_OK) << context;
        ASSERT_EQ(difference(back.bytes, text), "") << context;
    }
}

// A context carries nothing from one call to the next: after any call,
// refused ones too, it gives what a new context gives.
TEST(LibraryRoundTrip, AReusedContextGivesWhatANewOneGives) {
    std::mt19937 rng(seedFromEnvironment(kSeed) + 4);
    const std::string big = generateInput(rng, 255, 20000, Draw::textLike);
    const std::string small = generateInput(rng, 3, 50, Draw::textLike);
    const Context fresh = newContext();
    const std::string bigFile = compressed(fresh.get(), big);
    const std::string smallFile = compressed(fresh.get(), small);
    std::string damaged = bigFile;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);

    const Context reused = newContext();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(compressExact(reused.get(), big, SORNEL_MAX_COMPRESSED).bytes, bigFile);
        inflateExact(reused.get(), damaged, SORNEL_MAX_INPUT);
        EXPECT_EQ(inflateExact(reused.get(), bigFile, 100).status, SORNEL_DST_TOO_SMALL);
        EXPECT_EQ(compressExact(reused.get(), small, SORNEL_MAX_COMPRESSED).bytes, smallFile);
        EXPECT_EQ(inflateExact(reused.get(), smallFile, SORNEL_MAX_INPUT).bytes, small);
        EXPECT_EQ(compressExact(reused.get(), packedStreamTooLarge(), SORNEL_MAX_COMPRESSED).status, SORNEL_TOO_LARGE);
        EXPECT_EQ(inflateExact(reused.get(), bigFile, SORNEL_MAX_INPUT).bytes, big);
    }
}
