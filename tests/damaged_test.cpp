// Damaged compressed files: every break of the file layout is refused, in
// memory and through the program; the files next to them that are sound
// (if unusual) still decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "coder_support.h"
#include "data.h"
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

// Sound files to damage: kAbcFile (support.h), and these.
// The table of abc alone, for files that put other stream fields behind it.
const std::string kAbcTable = kAbcFile.substr(0, 11);
// ABRACADABRA: last byte index 3, bits in last byte 0, one zero byte (gap 4).
const std::string kAbracadabra = bytes({0x05, 0x00, 0x41, 0x42, 0x52, 0x43, 0x44, 0x05, 0x00, 0x02,
                                        0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x04, 0x00, 0x1C, 0x85, 0x1C});
// Sixteen a, b: stream 00 00 80, gaps 1 and 1, payload 80.
const std::string kZerosFirst = bytes({0x02, 0x00, 0x61, 0x62, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00,
                                       0x01, 0x00, 0x01, 0x00, 0x80});
// Table a 1, b 1 (codes a 0, b 1), for files about the zero-byte table.
const std::string kAbTable = bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00});
// Eight a, b, fifteen a, b: stream 00 80 00 80, gaps 1 and 2, payload 80 80.
const std::string kZerosInside = bytes({0x02, 0x00, 0x61, 0x62, 0x17, 0x00, 0x02, 0x00, 0x03, 0x00,
                                        0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0x80});

struct DamagedCase {
    const char* defect;
    std::string file;
    // What memory holds behind the file's end: for a file cut short, the rest
    // of the sound file, so that reading on past the end would decode it.
    std::string beyond = std::string();
};

// The first `size` bytes of the sound `file`, the rest of it lying beyond.
DamagedCase cut(const char* defect, const std::string& file, std::size_t size) {
    return {defect, file.substr(0, size), file.substr(size)};
}

// A stream of `last` + 1 bytes, all of them the payload byte 80 with one code
// bit in the last: far more bits than any table of the counts can decode.
std::string longStream(int last) {
    std::string file = kAbTable + bytes({last & 0xFF, (last >> 8) & 0xFF, 0x01, 0x00, 0x00, 0x00});
    file.append(static_cast<std::size_t>(last) + 1, static_cast<char>(0x80));
    return file;
}

// A table of 39 symbols with codes of 1 to 15 bits: byte value 1 has the code
// 0, 33 (21) one of 10 bits, 38 and 39 (26, 27) codes of 15 bits.
std::unique_ptr<Data> longCodesTable() {
    const int counts[] = {16384, 8168, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
    std::string input;
    for (int i = 0; i < 15; ++i) input.append(static_cast<std::size_t>(counts[i]), static_cast<char>(1 + i));
    for (int v = 16; v <= 39; ++v) input.push_back(static_cast<char>(v));
    return codedRecord(input);
}

// Counts adding up to 32767 and a stream of more codes, decoded by the
// look-ups of one load each: two lone 15-bit codes and a pair of the 1-bit
// code 0, twice, then pairs only, leave 5 bytes of room after the last whole
// load, too little for the next.
std::string fastPathBeyondTheLargestCounts() {
    const std::unique_ptr<Data> d = longCodesTable();
    // Each of the first two loads yields 4 bytes; the pairs then fill the
    // output up to 5 bytes short of the counts, and 100 codes follow them.
    std::string symbols;
    for (int i = 0; i < 2; ++i) symbols += "\x26\x26\x01\x01";
    const int firstloads = 8;
    const int room = 5;
    const int over = 100;
    symbols.append(static_cast<std::size_t>(kMaxBytes - firstloads - room + over), '\x01');
    return packedFile(*d, symbols);
}

std::string oneCodeBeyondTheLargestCounts() {
    const std::unique_ptr<Data> d = codedRecord(std::string(kMaxBytes - 1, 'a') + "b");
    return packedFile(*d, "b" + std::string(kMaxBytes, 'a'));
}

std::vector<DamagedCase> damagedCases() {
    return {
        // The file ends before its fields or its payload do.
        cut("empty file", kAbcFile, 0),
        cut("ends inside the symbol count", kAbcFile, 1),
        cut("ends inside the symbols", kAbcFile, 4),
        cut("ends inside the counts", kAbcFile, 8),
        cut("ends before the last byte index", kAbcFile, 11),
        cut("ends inside the last byte index", kAbcFile, 12),
        cut("ends before the bits in last byte", kAbcFile, 13),
        cut("ends before the zero count", kAbcFile, 15),
        cut("ends before the payload", kAbcFile, 17),
        cut("ends before the gaps", kAbracadabra, 23),
        cut("ends inside the gaps", kAbracadabra, 24),
        // Two gaps but one payload byte: what there is of the gaps would do
        // for the payload.
        cut("ends inside the gaps, enough bytes for the payload", kZerosFirst, 15),
        cut("ends one payload byte short", kAbracadabra, 27),
        cut("ends before the second of two payload bytes", kZerosInside, 19),

        // The symbol count.
        {"symbol count -1 with an empty stream", bytes({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"symbol count -32768 with an empty stream", bytes({0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"symbol count 256", bytes({0x00, 0x01}) + kAbcFile.substr(2)},

        // The symbols.
        {"symbol 0", bytes({0x03, 0x00, 0x61, 0x00, 0x63}) + kAbcFile.substr(5)},
        {"symbol repeated", bytes({0x03, 0x00, 0x61, 0x62, 0x61}) + kAbcFile.substr(5)},
        // Table a, b, a with codes 1, 00, 01 and the stream b: no count is
        // exceeded.
        {"symbol repeated, the repeat never decoded",
         bytes({0x03, 0x00, 0x61, 0x62, 0x61, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},

        // The counts.
        {"count 0", kAbcFile.substr(0, 5) + bytes({0x01, 0x00, 0x00, 0x00, 0x01, 0x00}) + kAbcFile.substr(11)},
        {"count -1", kAbcFile.substr(0, 5) + bytes({0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF}) + kAbcFile.substr(11)},
        // Codes a 0, b 1 and the stream a: the symbol of the bad count is
        // never decoded.
        {"count 0 of a symbol never decoded",
         bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        // A count below 0 of one symbol would be the number of bytes to write.
        {"one symbol, count -1", bytes({0x01, 0x00, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"count -1 of a symbol never decoded",
         bytes({0x02, 0x00, 0x61, 0x62, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"counts adding to 32768", bytes({0x02, 0x00, 0x61, 0x62, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x02,
                                          0x00, 0x00, 0x00, 0x40})},
        {"counts adding to far more than 32767", bytes({0x02, 0x00, 0x61, 0x62, 0xFF, 0x7F, 0xFF, 0x7F, 0x00,
                                                        0x00, 0x02, 0x00, 0x00, 0x00, 0x40})},

        // The last byte index and the bits in last byte.
        {"last byte index -1", kAbcTable + bytes({0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x88})},
        {"last byte index -32768", kAbcTable + bytes({0x00, 0x80, 0x05, 0x00, 0x00, 0x00, 0x88})},
        // A stream one byte longer than any packed stream, with all its payload.
        {"last byte index 32767", longStream(32767)},
        // The codes of an input that needs one packed byte too many, within
        // its counts.
        {"last byte index 32767, the codes within the counts", layoutByBits(packedStreamOneByteTooLarge())},
        {"bits in last byte 8", kAbcTable + bytes({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x88})},
        {"bits in last byte -1", kAbcTable + bytes({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x88})},
        // Codes a 0, b 1, counts 4 and 4: the eight bits of 55 are abababab.
        {"bits in last byte 8, the bits whole codes",
         bytes({0x02, 0x00, 0x61, 0x62, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x55})},
        // Two bytes and -1: the seven bits 0101010 of 54 are whole codes.
        {"bits in last byte -1 behind seven whole codes",
         bytes({0x02, 0x00, 0x61, 0x62, 0x04, 0x00, 0x04, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x54, 0x80})},

        // The zero count.
        {"zero count -1", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00})},
        // Codes a 0, b 1, counts 20 and 20, a stream of three bytes: read as
        // 2 * -1 gaps and 4 payload bytes, the zero count itself and the two
        // bytes behind it would be seventeen b.
        {"zero count -1 in a file of its layout's size",
         bytes({0x02, 0x00, 0x61, 0x62, 0x14, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x80, 0x80})},
        {"zero count L + 2", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"zero count 32767 in a one-byte stream", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x01, 0x00})},

        // The gaps.
        {"gap 0", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"gap -1", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF})},
        {"gap past the end of a one-byte stream", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00})},
        {"second gap past the end of the stream", kAbTable + bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00})},
        // The first gap lands on the last byte and leaves no room for the
        // second zero byte; the file ends right behind the gaps.
        {"first gap takes the whole stream", kAbTable + bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00})},
        {"gaps reaching past the end by many bytes", kAbTable + bytes({0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x80, 0x80, 0x80})},

        // The payload.
        // The zero byte at index 2 is stored in the payload instead of
        // being listed: decoding would give the same bytes.
        {"payload byte 0", bytes({0x02, 0x00, 0x61, 0x62, 0x17, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01,
                                  0x00, 0x01, 0x00, 0x80, 0x00, 0x80})},
        {"padding bit set below the code bits", kAbcFile.substr(0, 17) + bytes({0x89})},
        {"padding bit set right below the code bits", kAbcFile.substr(0, 17) + bytes({0x8C})},
        // Counts 8 and 8, so that the eight bits of 40 would decode.
        {"padding bits set in a last byte of no code bits",
         bytes({0x02, 0x00, 0x61, 0x62, 0x08, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01})},

        // Bytes behind the payload, which ends every file the compression
        // writes: decoding the first part alone would drop the rest silently.
        {"two compressed files joined", kAbcFile + kAbracadabra},
        {"the same file twice", kAbcFile + kAbcFile},
        {"a line appended", kAbcFile + "junk\n"},
        {"extra bytes after the last payload byte", kAbcFile + bytes({0x61, 0x00, 0xFF})},
        {"extra bytes after an empty payload", bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05})},
        {"bytes 00 55 FF appended", kAbcFile + bytes({0x00, 0x55, 0xFF})},
        {"bytes appended to a one-symbol file",
         bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x55, 0xFF})},

        // The decoded codes.
        // Bits 1 0: a, then the first bit of b 00 or c 01.
        {"code bits end inside a code", kAbcTable + bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80})},
        // Bits 1 1: a twice, whose count is 1.
        {"symbol decoded more often than its count", kAbcTable + bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0})},
        // 24 code bits of b 00 in a table of one each: twelve b.
        {"far more symbols than the counts add up to", kAbcTable + bytes({0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"a stream far longer than the counts allow", longStream(2000)},
        {"the longest stream, far longer than the counts allow", longStream(kMaxBytes - 1)},
        // Codes a 0, b 1, counts 32766 and 1: the stream b and 32767 a.
        {"one code more than counts adding up to 32767", oneCodeBeyondTheLargestCounts()},
        {"more codes than counts adding up to 32767, by look-ups of two codes", fastPathBeyondTheLargestCounts()},

        // Tables whose code has no bits.
        {"no symbol, one code bit", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"no symbol, a stream of two zero bytes", bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, one code bit", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"one symbol, a code bit of value 0", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, a stream of two zero bytes", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
    };
}

// Every row is refused by one check alone, so that a slip in any one check
// changes an outcome here, in every build.
TEST(DamagedFile, EveryBreakOfTheLayoutIsRefused) {
    for (const DamagedCase& c : damagedCases()) {
        const WithinLargerBlocks within = inflateWithinLargerBlocks(c.file, c.beyond);
        EXPECT_EQ(within.outcome, Outcome::notValid) << c.defect << (c.beyond.empty() ? "" : ", a sound file beyond its end");
        EXPECT_FALSE(within.wrotePastOutput) << c.defect;
        EXPECT_EQ(inflateInMemory(c.file).outcome, Outcome::notValid) << c.defect;
    }
}

struct SoundCase {
    const char* what;
    std::string file;
    std::string bytes;
};

TEST(DamagedFile, SoundFilesBesideTheDamagedOnesDecode) {
    const SoundCase cases[] = {
        {"abc", kAbcFile, "abc"},
        {"ABRACADABRA: the last byte a listed zero byte", kAbracadabra, "ABRACADABRA"},
        {"zero bytes inside the stream", kZerosInside, std::string(8, 'a') + "b" + std::string(15, 'a') + "b"},
        {"empty input", bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), ""},
        // One symbol: no code bits, and the count says how many.
        {"one symbol", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), "aaaa"},
        // Counts 2 and 2 of the input ab 00 ab; only ab was encoded.
        {"counts covering more bytes than the stream holds",
         bytes({0x02, 0x00, 0x61, 0x62, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), "ab"},
        // The input 00 a b: nothing encoded.
        {"symbols but no code bits",
         bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), ""},
        {"counts adding to exactly 32767",
         bytes({0x02, 0x00, 0x61, 0x62, 0xFE, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), "ab"},
        // The stream ends with the look-ups of one load: its two 15-bit codes
        // and one 10-bit code must not run on into the zero bits behind it
        // (0 is the code of byte value 1).
        {"three long codes that end the stream", packedFile(*longCodesTable(), "\x26\x27\x21"), "\x26\x27\x21"},
    };
    const std::unique_ptr<Data> longcodes = longCodesTable();
    ASSERT_EQ(codeOf(*longcodes, 0x01), "0");
    ASSERT_EQ(codeOf(*longcodes, 0x21).size(), 10u);
    ASSERT_EQ(codeOf(*longcodes, 0x26).size(), 15u);
    ASSERT_EQ(codeOf(*longcodes, 0x27).size(), 15u);
    for (const SoundCase& c : cases) {
        const Inflated d = inflateInMemory(c.file);
        EXPECT_EQ(d.outcome, Outcome::done) << c.what;
        EXPECT_EQ(d.bytes, c.bytes) << c.what;
    }
}

// Through the program: the message, status 1, and no inflated file touched.
class RefusedRun : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedRun, IsRefusedAndNoInflatedFileIsCreated) {
    ScratchDir dir;
    const std::string file = [&] {
        for (const DamagedCase& c : damagedCases()) {
            if (std::string(c.defect) == GetParam()) return c.file;
        }
        throw std::runtime_error("no such case");
    }();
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
    writeFile(dir / "bad.srn", kAbcFile.substr(0, 17));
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
    const std::string file = kAbcTable + bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0});
    writeFile(dir / "bad.srn", file);
    const RunResult r = runSornel("i", "bad.srn bad.srn\n", {dir.path().c_str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "bad.srn"), file);
}

}  // namespace
