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
#include "support.h"

using namespace sornel_test;

namespace {

struct Decoded {
    Outcome outcome;
    std::string bytes;
};

// Inflates `file` from a heap block of exactly its size, so that a read past
// its end shows up under the address sanitizer.
Decoded inflateExact(const std::string& file) {
    std::vector<unsigned char> in(file.begin(), file.end());
    std::unique_ptr<unsigned char[]> exact(new unsigned char[in.size() + (in.empty() ? 1 : 0)]);
    std::copy(in.begin(), in.end(), exact.get());
    std::vector<unsigned char> out(kMaxBytes);
    int size = -1;
    const auto d = std::make_unique<Data>();
    const Outcome outcome = d->inflateBytes(exact.get(), static_cast<int>(in.size()), out.data(), &size);
    Decoded result{outcome, std::string()};
    if (outcome == Outcome::done) result.bytes.assign(out.begin(), out.begin() + size);
    return result;
}

// Sound files to damage. abc: codes a 1, b 00, c 01, one payload byte 88.
const std::string kAbc = bytes({0x03, 0x00, 0x61, 0x62, 0x63, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                                0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x88});
// The table of abc alone, for files that put other stream fields behind it.
const std::string kAbcTable = kAbc.substr(0, 11);
// ABRACADABRA: last byte index 3, bits in last byte 0, one zero byte (gap 4).
const std::string kAbracadabra = bytes({0x05, 0x00, 0x41, 0x42, 0x52, 0x43, 0x44, 0x05, 0x00, 0x02,
                                        0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x04, 0x00, 0x1C, 0x85, 0x1C});
// Table a 1, b 1 (codes a 0, b 1), for files about the zero-byte table.
const std::string kAbTable = bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00});
// Eight a, b, fifteen a, b: stream 00 80 00 80, gaps 1 and 2, payload 80 80.
const std::string kZerosInside = bytes({0x02, 0x00, 0x61, 0x62, 0x17, 0x00, 0x02, 0x00, 0x03, 0x00,
                                        0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80, 0x80});

struct DamagedCase {
    const char* defect;
    std::string file;
};

// A stream of `last` + 1 bytes, all of them the payload byte 80 with one code
// bit in the last: far more bits than any table of the counts can decode.
std::string longStream(int last) {
    std::string file = kAbTable + bytes({last & 0xFF, (last >> 8) & 0xFF, 0x01, 0x00, 0x00, 0x00});
    file.append(static_cast<std::size_t>(last) + 1, static_cast<char>(0x80));
    return file;
}

std::vector<DamagedCase> damagedCases() {
    return {
        // The file ends before its fields or its payload do.
        {"empty file", ""},
        {"ends inside the symbol count", bytes({0x03})},
        {"ends inside the symbols", kAbc.substr(0, 4)},
        {"ends inside the counts", kAbc.substr(0, 8)},
        {"ends before the last byte index", kAbc.substr(0, 11)},
        {"ends inside the last byte index", kAbc.substr(0, 12)},
        {"ends before the bits in last byte", kAbc.substr(0, 13)},
        {"ends before the zero count", kAbc.substr(0, 15)},
        {"ends before the payload", kAbc.substr(0, 17)},
        {"ends inside the gaps", kAbracadabra.substr(0, 24)},
        {"ends one payload byte short", kAbracadabra.substr(0, 27)},
        {"ends before the second of two payload bytes", kZerosInside.substr(0, 19)},

        // The symbol count.
        {"symbol count -1 with an empty stream", bytes({0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"symbol count -32768 with an empty stream", bytes({0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"symbol count 256", bytes({0x00, 0x01}) + kAbc.substr(2)},

        // The symbols.
        {"symbol 0", bytes({0x03, 0x00, 0x61, 0x00, 0x63}) + kAbc.substr(5)},
        {"symbol repeated", bytes({0x03, 0x00, 0x61, 0x62, 0x61}) + kAbc.substr(5)},

        // The counts.
        {"count 0", kAbc.substr(0, 5) + bytes({0x01, 0x00, 0x00, 0x00, 0x01, 0x00}) + kAbc.substr(11)},
        {"count -1", kAbc.substr(0, 5) + bytes({0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF}) + kAbc.substr(11)},
        {"counts adding to 32768", bytes({0x02, 0x00, 0x61, 0x62, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x02,
                                          0x00, 0x00, 0x00, 0x40})},
        {"counts adding to far more than 32767", bytes({0x02, 0x00, 0x61, 0x62, 0xFF, 0x7F, 0xFF, 0x7F, 0x00,
                                                        0x00, 0x02, 0x00, 0x00, 0x00, 0x40})},

        // The last byte index and the bits in last byte.
        {"last byte index -1", kAbcTable + bytes({0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x88})},
        {"last byte index -32768", kAbcTable + bytes({0x00, 0x80, 0x05, 0x00, 0x00, 0x00, 0x88})},
        // A stream one byte longer than any packed stream, with all its payload.
        {"last byte index 32767", longStream(32767)},
        {"bits in last byte 8", kAbcTable + bytes({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x88})},
        {"bits in last byte -1", kAbcTable + bytes({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x88})},

        // The zero count.
        {"zero count -1", kAbTable + bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00})},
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
        {"padding bit set below the code bits", kAbc.substr(0, 17) + bytes({0x89})},
        // Counts 8 and 8, so that the eight bits of 40 would decode.
        {"padding bits set in a last byte of no code bits",
         bytes({0x02, 0x00, 0x61, 0x62, 0x08, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01})},

        // Bytes behind the payload, which ends every file the compression
        // writes: decoding the first part alone would drop the rest silently.
        {"two compressed files joined", kAbc + kAbracadabra},
        {"the same file twice", kAbc + kAbc},
        {"a line appended", kAbc + "junk\n"},
        {"extra bytes after the last payload byte", kAbc + bytes({0x61, 0x00, 0xFF})},
        {"extra bytes after an empty payload", bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05})},
        {"bytes 00 55 FF appended", kAbc + bytes({0x00, 0x55, 0xFF})},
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

        // Tables whose code has no bits.
        {"no symbol, one code bit", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"no symbol, a stream of two zero bytes", bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, one code bit", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"one symbol, a code bit of value 0", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, a stream of two zero bytes", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
    };
}

TEST(DamagedFile, EveryBreakOfTheLayoutIsRefused) {
    for (const DamagedCase& c : damagedCases()) {
        EXPECT_EQ(inflateExact(c.file).outcome, Outcome::notValid) << c.defect;
    }
}

struct SoundCase {
    const char* what;
    std::string file;
    std::string bytes;
};

TEST(DamagedFile, SoundFilesBesideTheDamagedOnesDecode) {
    const SoundCase cases[] = {
        {"abc", kAbc, "abc"},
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
    };
    for (const SoundCase& c : cases) {
        const Decoded d = inflateExact(c.file);
        EXPECT_EQ(d.outcome, Outcome::done) << c.what;
        EXPECT_EQ(d.bytes, c.bytes) << c.what;
    }
}

// Through the program: the message, status 1, and no inflated file touched.
class RefusedRun : public ::testing::TestWithParam<const char*> {};

const char kRunPrefix[] = "Sornel v1.0\n===========\n\nEnter name of file to be inflated : Enter name of inflated file : ";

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
    EXPECT_EQ(r.out, std::string(kRunPrefix) + "\nInflating...\n\nFile bad.srn is not a valid compressed file. Aborting program.");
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
    writeFile(dir / "bad.srn", kAbc.substr(0, 17));
    writeFile(dir / "out.txt", "keep me");
    chmod((dir / "out.txt").c_str(), 0640);
    const RunResult r = runSornel("i", "bad.srn out.txt\n", {dir.path().c_str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File bad.srn is not a valid compressed file. Aborting program."), std::string::npos) << r.out;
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
