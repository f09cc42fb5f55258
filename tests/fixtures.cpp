// SPDX-License-Identifier: BSD-2-Clause
// The tests' shared files and inputs. Each table is built once, at its first
// use, and looked up by the name of its row.
#include "fixtures.h"

#include <iterator>
#include <memory>
#include <stdexcept>

#include "coder_support.h"

namespace sornel_test {

namespace {

template <class Row, class Key>
const Row& rowOf(const std::vector<Row>& rows, Key key, const std::string& name, const char* table) {
    for (const Row& row : rows) {
        if (name == row.*key) return row;
    }
    throw std::out_of_range(std::string("no row \"") + name + "\" among the " + table);
}

}  // namespace

std::string writeAbcInput(const ScratchDir& dir, const std::string& mode) {
    const std::string name = mode == "c" ? "in.txt" : "in.srn";
    writeFile(dir / name, mode == "c" ? kAbc : kAbcFile);
    return name;
}

const std::vector<WorkedExample>& workedExamples() {
    static const std::vector<WorkedExample> rows = {
        // Three equal counts: a cut in two passes, codes dealt out by length.
        {"abc", kAbc, kAbcFile, -500},
        // Code bits filling whole bytes: an extra all-padding byte listed as a zero byte.
        {"ABRACADABRA", "ABRACADABRA",
         bytes({0x05, 0x00, 0x41, 0x42, 0x52, 0x43, 0x44, 0x05, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00,
                0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x1C, 0x85, 0x1C}),
         -154},
        // Zero bytes inside the stream, not adjacent: gaps 1 and 2; a count above 16 bits' low byte.
        {"zeroBytesInside", std::string(8, 'a') + "b" + std::string(15, 'a') + "b",
         bytes({0x02, 0x00, 0x61, 0x62, 0x17, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00,
                0x02, 0x00, 0x80, 0x80}),
         20},
        // A last byte whose code bits are all 0 is a zero byte too.
        {"sleeplessness", "sleeplessness",
         bytes({0x05, 0x00, 0x73, 0x65, 0x6C, 0x6E, 0x70, 0x05, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01, 0x00,
                0x01, 0x00, 0x03, 0x00, 0x04, 0x00, 0x01, 0x00, 0x04, 0x00, 0x25, 0xF2, 0x19}),
         -115},
        // One symbol: its code has no bits, the stream is one zero byte.
        {"oneSymbol", "aaaa", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}),
         -225},
        // A byte above 127 is an unsigned table index and is encoded once, at the end.
        {"lastByteFF", bytes({0x61, 0xFF}),
         bytes({0x02, 0x00, 0x61, 0xFF, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), -650},
        // No symbols at all; the figure of an empty input has no ratio and reads 0.
        {"empty", "", bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), 0},
        // Zero bytes first and adjacent: gaps 1 and 1, payload after them.
        {"zeroBytesFirst", std::string(16, 'a') + "b",
         bytes({0x02, 0x00, 0x61, 0x62, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00,
                0x01, 0x00, 0x80}),
         -11},
        // The largest input, of one symbol: the count FF 7F, no code bits; 13
        // bytes of 32767 give 100 - 1300 / 32767 = 100.
        {"largestOneSymbol", std::string(kMaxBytes, 'a'),
         bytes({0x01, 0x00, 0x61, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), 100},
    };
    return rows;
}

const WorkedExample& workedExample(const std::string& name) {
    return rowOf(workedExamples(), &WorkedExample::name, name, "worked examples");
}

namespace {

// The symbols of packedStreamOneByteTooLarge() without its last ones, so
// that their codes end in byte 32766 of the stream (L = 32766, the largest
// index allowed), with the counts of them all.
const std::string& longestStreamBytes() {
    static const std::string symbols = [] {
        const std::string all = packedStreamOneByteTooLarge();
        const std::unique_ptr<Data> d = codedRecord(all);
        std::string kept = all;
        std::size_t bits = codeBits(*d, all).size();
        while (bits / 8 > static_cast<std::size_t>(kMaxBytes - 1)) {
            bits -= codeOf(*d, static_cast<unsigned char>(kept.back())).size();
            kept.pop_back();
        }
        return kept;
    }();
    return symbols;
}

std::string longestStream() { return packedFile(*codedRecord(packedStreamOneByteTooLarge()), longestStreamBytes()); }

}  // namespace

const std::vector<SoundFile>& soundFiles() {
    static const std::vector<SoundFile> rows = {
        // The input ab 00 ab as the program once wrote it: counts of 4 bytes,
        // a stream of the two encoded before the zero byte; the stream decides.
        {"counts covering more bytes than the stream holds",
         bytes({0x02, 0x00, 0x61, 0x62, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), "ab"},
        // The input 00 a b as the program once wrote it: symbols, but nothing
        // encoded, and the inflated file is empty.
        {"symbols but no code bits",
         bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}), ""},
        {"counts adding to exactly 32767",
         bytes({0x02, 0x00, 0x61, 0x62, 0xFE, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40}), "ab"},
        // The stream ends with the look-ups of one load: its two 15-bit codes
        // and one 10-bit code must not run on into the zero bits behind it
        // (0 is the code of byte value 1).
        {"three long codes that end the stream", packedFile(*codedRecord(longCodesInput()), "\x26\x27\x21"),
         "\x26\x27\x21"},
        // The compressed abbbbbbbbbbb with its two rows exchanged: the reader
        // orders the table by falling count before it assigns the codes, as
        // a compression does, so the codes are those the stream was packed
        // with. Catches the order test of the table skipping its first pair.
        {"a table of two rows stored out of order",
         bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x0B, 0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x80}),
         "abbbbbbbbbbb"},
        // Catches the bound of the last byte's index one too low.
        {"the longest packed stream the layout allows", longestStream(), longestStreamBytes()},
    };
    return rows;
}

const SoundFile& soundFile(const std::string& what) { return rowOf(soundFiles(), &SoundFile::what, what, "sound files"); }

namespace {

// The first `size` bytes of the sound `file`, the rest of it lying beyond.
DamagedFile cut(const char* defect, const std::string& file, std::size_t size) {
    return {defect, file.substr(0, size), file.substr(size)};
}

// Table a 1, b 1 (codes a 0, b 1), for files about the zero-byte table.
const std::string& abTable() {
    static const std::string table = bytes({0x02, 0x00, 0x61, 0x62, 0x01, 0x00, 0x01, 0x00});
    return table;
}

// A stream of `last` + 1 bytes, all of them the payload byte 80 with one code
// bit in the last: far more bits than any table of the counts can decode.
std::string longStream(int last) {
    std::string file = abTable() + bytes({last & 0xFF, (last >> 8) & 0xFF, 0x01, 0x00, 0x00, 0x00});
    file.append(static_cast<std::size_t>(last) + 1, static_cast<char>(0x80));
    return file;
}

// Counts adding up to 32767 and a stream of more codes, decoded by the
// look-ups of one load each: two lone 15-bit codes and a pair of the 1-bit
// code 0, twice, then pairs only, leave 5 bytes of room after the last whole
// load, too little for the next.
std::string fastPathBeyondTheLargestCounts() {
    const std::unique_ptr<Data> d = codedRecord(longCodesInput());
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

// A table of 15627 bytes, more than five look-ups an entry of the widest
// table, whose counts give several codes of its full 11 bits; the stream of
// its symbols with one 11-bit code in place of another: the second symbol
// one beyond its count.
std::string elevenBitCodeReplaced() {
    const int counts[] = {7217, 4520, 3403, 60, 53, 49, 44, 32, 30, 24, 20, 15, 15, 14, 13, 11, 11, 9, 7, 7,
                          5,    5,    4,    4,  4,  3,  3,  3,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 1,
                          1,    1,    1,    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1};
    std::string input;
    for (std::size_t s = 0; s < std::size(counts); ++s) {
        input.append(static_cast<std::size_t>(counts[s]), static_cast<char>(0x21 + s));
    }
    const std::unique_ptr<Data> d = codedRecord(input);
    std::vector<int> eleven;
    for (int r = 0; r < d->noofchars; ++r) {
        if (d->length[r] == 11) eleven.push_back(r);
    }
    if (eleven.size() < 2) throw std::logic_error("the premise of the 11-bit codes' row: two codes of 11 bits");
    const char from = static_cast<char>(d->chars[eleven[0]]);
    const char to = static_cast<char>(d->chars[eleven[1]]);
    input[input.find(from)] = to;
    return packedFile(*d, input);
}

std::vector<DamagedFile> makeDamagedFiles() {
    // The sound files damaged here: worked examples, and the table of abc
    // alone for files that put other stream fields behind it.
    const std::string abracadabra = workedExample("ABRACADABRA").file;
    const std::string zerosFirst = workedExample("zeroBytesFirst").file;
    const std::string zerosInside = workedExample("zeroBytesInside").file;
    const std::string abcTable = kAbcFile.substr(0, 11);
    const std::string& ab = abTable();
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
        cut("ends before the gaps", abracadabra, 23),
        cut("ends inside the gaps", abracadabra, 24),
        // Two gaps but one payload byte: what there is of the gaps would do
        // for the payload.
        cut("ends inside the gaps, enough bytes for the payload", zerosFirst, 15),
        cut("ends one payload byte short", abracadabra, 27),
        cut("ends before the second of two payload bytes", zerosInside, 19),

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
        {"last byte index -1", abcTable + bytes({0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x88})},
        {"last byte index -32768", abcTable + bytes({0x00, 0x80, 0x05, 0x00, 0x00, 0x00, 0x88})},
        // A stream one byte longer than any packed stream, with all its payload.
        {"last byte index 32767", longStream(32767)},
        // The codes of an input that needs one packed byte too many, within
        // its counts.
        {"last byte index 32767, the codes within the counts", layoutByBits(packedStreamOneByteTooLarge())},
        {"bits in last byte 8", abcTable + bytes({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x88})},
        {"bits in last byte -1", abcTable + bytes({0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x88})},
        // Codes a 0, b 1, counts 4 and 4: the eight bits of 55 are abababab.
        {"bits in last byte 8, the bits whole codes",
         bytes({0x02, 0x00, 0x61, 0x62, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x55})},
        // Two bytes and -1: the seven bits 0101010 of 54 are whole codes.
        {"bits in last byte -1 behind seven whole codes",
         bytes({0x02, 0x00, 0x61, 0x62, 0x04, 0x00, 0x04, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x54, 0x80})},

        // The zero count.
        {"zero count -1", ab + bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00})},
        // Codes a 0, b 1, counts 20 and 20, a stream of three bytes: read as
        // 2 * -1 gaps and 4 payload bytes, the zero count itself and the two
        // bytes behind it would be seventeen b.
        {"zero count -1 in a file of its layout's size",
         bytes({0x02, 0x00, 0x61, 0x62, 0x14, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x80, 0x80})},
        {"zero count L + 2", ab + bytes({0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"zero count 32767 in a one-byte stream", ab + bytes({0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x01, 0x00})},

        // The gaps.
        {"gap 0", ab + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"gap -1", ab + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF})},
        {"gap past the end of a one-byte stream", ab + bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00})},
        {"second gap past the end of the stream", ab + bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00})},
        // The first gap lands on the last byte and leaves no room for the
        // second zero byte; the file ends right behind the gaps.
        {"first gap takes the whole stream", ab + bytes({0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00})},
        {"gaps reaching past the end by many bytes", ab + bytes({0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0x7F, 0x80, 0x80, 0x80})},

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
        {"two compressed files joined", kAbcFile + abracadabra},
        {"the same file twice", kAbcFile + kAbcFile},
        {"a line appended", kAbcFile + "junk\n"},
        {"extra bytes after the last payload byte", kAbcFile + bytes({0x61, 0x00, 0xFF})},
        {"extra bytes after an empty payload", workedExample("empty").file + bytes({0x05})},
        {"bytes 00 55 FF appended", kAbcFile + bytes({0x00, 0x55, 0xFF})},
        {"bytes appended to a one-symbol file", workedExample("oneSymbol").file + bytes({0x00, 0x55, 0xFF})},

        // The decoded codes.
        // Bits 1 0: a, then the first bit of b 00 or c 01.
        {"code bits end inside a code", abcTable + bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80})},
        // Bits 1 1: a twice, whose count is 1.
        {"symbol decoded more often than its count", abcTable + bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0})},
        // 24 code bits of b 00 in a table of one each: twelve b.
        {"far more symbols than the counts add up to", abcTable + bytes({0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"a stream far longer than the counts allow", longStream(2000)},
        {"the longest stream, far longer than the counts allow", longStream(kMaxBytes - 1)},
        // Codes a 0, b 1, counts 32766 and 1: the stream b and 32767 a.
        {"one code more than counts adding up to 32767", oneCodeBeyondTheLargestCounts()},
        {"more codes than counts adding up to 32767, by look-ups of two codes", fastPathBeyondTheLargestCounts()},
        // Counted by the look-ups of each entry: catches the codes as long
        // as the table left out of the count.
        {"an 11-bit code replaced by another, counted by entry", elevenBitCodeReplaced()},

        // Tables whose code has no bits.
        {"no symbol, one code bit", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"no symbol, a stream of two zero bytes", bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, one code bit", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80})},
        {"one symbol, a code bit of value 0", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00})},
        {"one symbol, a stream of two zero bytes", bytes({0x01, 0x00, 0x61, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00})},
    };
}

}  // namespace

const std::vector<DamagedFile>& damagedFiles() {
    static const std::vector<DamagedFile> rows = makeDamagedFiles();
    return rows;
}

const DamagedFile& damagedFile(const std::string& defect) {
    return rowOf(damagedFiles(), &DamagedFile::defect, defect, "damaged files");
}

std::string everyByteValueOnce() {
    std::string all;
    for (int v = 1; v <= 255; ++v) all.push_back(static_cast<char>(v));
    return all;
}

std::string doublingCounts() {
    std::string text;
    for (int s = 0; s < 15; ++s) text.append(std::size_t{1} << s, static_cast<char>('A' + s));
    return text;
}

std::string longCodesInput() {
    const int counts[] = {16384, 8168, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
    std::string input;
    for (int i = 0; i < 15; ++i) input.append(static_cast<std::size_t>(counts[i]), static_cast<char>(1 + i));
    for (int v = 16; v <= 39; ++v) input.push_back(static_cast<char>(v));
    return input;
}

std::string packedStreamTooLarge() {
    std::string s;
    for (int v = 1; v <= 255; ++v) s.append(static_cast<std::size_t>(120 + v % 18), static_cast<char>(v));
    return s;
}

std::string packedStreamOneByteTooLarge() {
    std::string s;
    for (int v = 1; v <= 255; ++v) s.append(v <= 178 ? 128u : 127u, static_cast<char>(v));
    return s;
}

std::string compressedLargerThanTheInputLimit() {
    std::string s;
    for (int i = 0; i < kMaxBytes; ++i) s.push_back(static_cast<char>(1 + i % 220));
    return s;
}

}  // namespace sornel_test
