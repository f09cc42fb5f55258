// SPDX-License-Identifier: BSD-2-Clause
// The library held to the reference coder (reference/): the reference first
// checked against the format's worked examples, then seeded random tables,
// streams and inputs through both, which must agree byte for byte and
// outcome for outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "extensions.h"
#include "reference_coder.h"
#include "sornel.h"
#include "support.h"

namespace ref = sornel_reference;
using sornel_test::seedFromEnvironment;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The library's outcome in the reference's words.
ref::Status statusOf(sornel_status status) {
    switch (status) {
        case SORNEL_OK: return ref::Status::ok;
        case SORNEL_NOT_VALID: return ref::Status::notValid;
        case SORNEL_TOO_LARGE: return ref::Status::tooLarge;
        case SORNEL_DST_TOO_SMALL: return ref::Status::tooSmall;
        case SORNEL_ZERO_BYTE: return ref::Status::zeroByte;
        case SORNEL_BAD_ARGUMENT: break;
    }
    ADD_FAILURE() << "status " << status;
    return ref::Status::notValid;
}

const char* nameOf(ref::Status status) {
    switch (status) {
        case ref::Status::ok: return "ok";
        case ref::Status::notValid: return "not valid";
        case ref::Status::tooLarge: return "too large";
        case ref::Status::tooSmall: return "too small";
        case ref::Status::zeroByte: return "zero byte";
    }
    return "?";
}

// One context for every call, as a program keeps one: nothing a call leaves
// in it may change the next call's outcome.
sornel_context* context() {
    static sornel_context* const ctx = sornel_create();
    return ctx;
}

// The library's calls, from and into blocks of exactly the sizes given.
ref::Result libraryInflate(const Bytes& file, std::size_t capacity) {
    sornel_test::ExactBlock in(std::string(file.begin(), file.end()));
    sornel_test::ExactBlock out(capacity);
    std::size_t size = 0;
    const ref::Status status = statusOf(sornel_inflate(context(), in.data(), in.size(), out.data(), capacity, &size));
    if (status != ref::Status::ok) return {status, {}};
    return {status, Bytes(out.data(), out.data() + size)};
}

ref::Result libraryCompress(const Bytes& input) {
    sornel_test::ExactBlock in(std::string(input.begin(), input.end()));
    const std::size_t capacity = sornel_compress_bound(input.size());
    sornel_test::ExactBlock out(capacity == 0 ? 1 : capacity);
    std::size_t size = 0;
    const ref::Status status =
        statusOf(sornel_compress(context(), in.data(), in.size(), out.data(), capacity, &size));
    if (status != ref::Status::ok) return {status, {}};
    return {status, Bytes(out.data(), out.data() + size)};
}

// Where two results differ, in a line; empty where they agree.
std::string disagreement(const ref::Result& library, const ref::Result& reference) {
    if (library.status != reference.status) {
        return std::string("the library says ") + nameOf(library.status) + ", the reference " + nameOf(reference.status);
    }
    if (library.bytes == reference.bytes) return "";
    std::size_t at = 0;
    while (at < library.bytes.size() && at < reference.bytes.size() && library.bytes[at] == reference.bytes[at]) ++at;
    return std::to_string(library.bytes.size()) + " bytes from the library, " + std::to_string(reference.bytes.size()) +
           " from the reference, first difference at byte " + std::to_string(at);
}

// Inflates `file` both ways, with room for the largest result and, for a
// result, with room for exactly it and for one byte less.
std::string inflateDisagreementOnce(const Bytes& file) {
    const ref::Result reference = ref::inflate(file.data(), file.size(), SORNEL_MAX_INPUT);
    std::string why = disagreement(libraryInflate(file, SORNEL_MAX_INPUT), reference);
    if (!why.empty() || reference.status != ref::Status::ok) return why;
    const std::size_t size = reference.bytes.size();
    why = disagreement(libraryInflate(file, size), reference);
    if (!why.empty() || size == 0) return why.empty() ? "" : "with exact room: " + why;
    why = disagreement(libraryInflate(file, size - 1), ref::inflate(file.data(), file.size(), size - 1));
    return why.empty() ? "" : "with one byte too few: " + why;
}

// The library runs the decoding loops built for the processor (on most, the
// BMI2 ones); the portable ones must agree as well, on every machine that
// runs the tests.
std::string inflateDisagreement(const Bytes& file) {
    const std::string why = inflateDisagreementOnce(file);
    if (!why.empty()) return why;
    const sornel::Extensions offered = sornel::extensionsInUse();
    sornel::chooseExtensions({false, false, false});
    const std::string portable = inflateDisagreementOnce(file);
    sornel::chooseExtensions(offered);
    return portable.empty() ? "" : "with the portable loops: " + portable;
}

// --- the reference itself, on the format's worked examples ------------------

std::string codesOf(const std::string& text) {
    int counts[256] = {};
    for (const char c : text) ++counts[static_cast<unsigned char>(c)];
    std::vector<unsigned char> symbols;
    std::vector<int> present;
    for (int v = 1; v < 256; ++v) {
        if (counts[v] != 0) {
            symbols.push_back(static_cast<unsigned char>(v));
            present.push_back(counts[v]);
        }
    }
    std::string line;
    for (const ref::CodedRow& row : ref::assignCodes(symbols, present)) {
        if (!line.empty()) line += ' ';
        line += static_cast<char>(row.symbol);
        line += row.code;
    }
    return line;
}

TEST(Reference, CodesOfTheWorkedExamples) {
    std::string example5;
    const int counts[] = {64, 42, 13, 11, 7, 5, 2};
    for (int s = 0; s < 7; ++s) example5.append(static_cast<std::size_t>(counts[s]), static_cast<char>('A' + s));
    const struct {
        std::string text;
        const char* codes;
    } rows[] = {
        {"ABRACADABRA", "A00 B01 R11 C100 D101"},
        {"abc", "a1 b00 c01"},
        {"abcde", "a01 b10 c11 d000 e001"},
        {"AAAAAAAABC", "A0 B10 C11"},
        {"aabbccdd", "a00 b01 c10 d11"},
        {"aaaa", "a"},
        // Single-precision sums: exact ones would cut rows 2 to 6 in pass 2.
        {example5, "A00 B01 C100 D101 E111 F1100 G1101"},
    };
    for (const auto& row : rows) EXPECT_EQ(codesOf(row.text), row.codes) << row.text;
}

TEST(Reference, CompressesAndInflatesTheWorkedFiles) {
    const struct {
        std::string input;
        Bytes file;
    } rows[] = {
        {"", {0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
        {"abc", {3, 0, 'a', 'b', 'c', 1, 0, 1, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0x88}},
        {"ABRACADABRA", {5, 0, 'A', 'B', 'R', 'C', 'D', 5, 0, 2, 0, 2, 0, 1, 0, 1, 0, 3, 0, 0, 0, 1, 0, 4, 0,
                         0x1C, 0x85, 0x1C}},
        {"aaaaaaaabaaaaaaaaaaaaaaab", {2, 0, 'a', 'b', 23, 0, 2, 0, 3, 0, 1, 0, 2, 0, 1, 0, 2, 0, 0x80, 0x80}},
        {"sleeplessness", {5, 0, 's', 'e', 'l', 'n', 'p', 5, 0, 4, 0, 2, 0, 1, 0, 1, 0, 3, 0, 4, 0, 1, 0, 4, 0,
                           0x25, 0xF2, 0x19}},
        {"aaaa", {1, 0, 'a', 4, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
    };
    for (const auto& row : rows) {
        const Bytes input = bytesOf(row.input);
        const ref::Result c = ref::compress(input.data(), input.size());
        ASSERT_EQ(c.status, ref::Status::ok) << row.input;
        EXPECT_EQ(c.bytes, row.file) << row.input;
        const ref::Result i = ref::inflate(row.file.data(), row.file.size(), SORNEL_MAX_INPUT);
        ASSERT_EQ(i.status, ref::Status::ok) << row.input;
        EXPECT_EQ(i.bytes, input) << row.input;
    }
}

// --- seeded tables and streams through both ------------------------------------

// The shapes of the tables drawn: each reaches fast paths the others miss.
enum class Shape {
    few,      // two to four symbols: one-bit and two-bit codes, many codes an entry
    many,     // a hundred symbols and more, of every scale of count
    doubling, // counts of every power of two: codes of up to fifteen bits
    level,    // nearly equal counts: codes of one or two lengths, halves that keep out of step
    text,     // a few frequent symbols and a tail of rare ones
};
constexpr Shape kShapes[] = {Shape::few, Shape::many, Shape::doubling, Shape::level, Shape::text};

struct Table {
    std::vector<unsigned char> symbols;
    std::vector<int> counts;
};

int between(std::mt19937& rng, int low, int high) {
    return low + static_cast<int>(rng() % static_cast<std::uint32_t>(high - low + 1));
}

// A sound table of `shape`: distinct symbols other than 0, counts of at least
// 1 adding up to at most 32767, mostly in the order a compression writes
// them and sometimes not, which the reader must sort.
Table drawTable(std::mt19937& rng, Shape shape) {
    int n = 0;
    switch (shape) {
        case Shape::few: n = between(rng, 2, 4); break;
        case Shape::many: n = between(rng, 100, 255); break;
        case Shape::doubling: n = between(rng, 8, 16); break;
        case Shape::level: n = between(rng, 2, 255); break;
        case Shape::text: n = between(rng, 10, 90); break;
    }
    // Totals large and small: from 3 * 2^11 bytes on, the tables of up to
    // six codes an entry.
    const int budget = rng() % 2 == 0 ? between(rng, 10240, 32767) : between(rng, n, 10239);
    std::vector<int> counts;
    for (int s = 0; s < n; ++s) {
        int count = 1;
        switch (shape) {
            case Shape::few: count = between(rng, 1, budget); break;
            case Shape::many: count = between(rng, 1, 1 << between(rng, 0, 9)); break;
            case Shape::doubling: count = 1 << (s % 15); break;
            case Shape::level: count = std::max(1, budget / n + between(rng, -2, 2)); break;
            case Shape::text: count = s < 4 ? between(rng, budget / 16 + 1, budget / 5 + 1) : between(rng, 1, 40); break;
        }
        counts.push_back(count);
    }
    // Scaled down to the budget, every count at least 1.
    long sum = 0;
    for (const int c : counts) sum += c;
    if (sum > budget) {
        for (int& c : counts) c = std::max(1, static_cast<int>(static_cast<long>(c) * budget / sum));
    }
    sum = 0;
    for (const int c : counts) sum += c;
    while (sum > 32767) {
        for (int& c : counts) {
            if (c > 1 && sum > 32767) {
                --c;
                --sum;
            }
        }
    }
    Table t;
    std::vector<int> values(255);
    for (int v = 0; v < 255; ++v) values[static_cast<std::size_t>(v)] = v + 1;
    std::shuffle(values.begin(), values.end(), rng);
    // Stored order: falling counts, ties in rising byte value, as a
    // compression writes it; one table in eight as drawn.
    std::vector<std::pair<int, int>> rows;
    for (int s = 0; s < n; ++s) rows.push_back({counts[static_cast<std::size_t>(s)], values[static_cast<std::size_t>(s)]});
    if (rng() % 8 != 0) {
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
    }
    for (const auto& [count, symbol] : rows) {
        t.symbols.push_back(static_cast<unsigned char>(symbol));
        t.counts.push_back(count);
    }
    return t;
}

void put16(Bytes& file, int value) {
    file.push_back(static_cast<unsigned char>(value & 0xFF));
    file.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// The compressed file of `table` holding the bits `bits` (of '0' and '1'),
// laid out as the format says; written here, not by either coder.
Bytes fileOf(const Table& table, const std::string& bits) {
    Bytes stream(bits.size() / 8 + 1, 0);
    for (std::size_t b = 0; b < bits.size(); ++b) {
        if (bits[b] == '1') stream[b / 8] = static_cast<unsigned char>(stream[b / 8] | (0x80 >> (b % 8)));
    }
    Bytes file;
    put16(file, static_cast<int>(table.symbols.size()));
    file.insert(file.end(), table.symbols.begin(), table.symbols.end());
    for (const int count : table.counts) put16(file, count);
    put16(file, static_cast<int>(stream.size()) - 1);
    put16(file, static_cast<int>(bits.size() % 8));
    Bytes gaps;
    Bytes payload;
    int zeros = 0;
    int previous = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 0) {
            put16(gaps, static_cast<int>(i) + 1 - previous);
            previous = static_cast<int>(i) + 1;
            ++zeros;
        } else {
            payload.push_back(stream[i]);
        }
    }
    put16(file, zeros);
    file.insert(file.end(), gaps.begin(), gaps.end());
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// How the bits of a stream are drawn from a table's codes.
enum class Stream {
    sound,       // the symbols of the counts shuffled, perhaps fewer: whole codes, no count exceeded
    replaced,    // a sound stream with one code replaced by another of its length
    inserted,    // a sound stream with one code more
    anySymbols,  // codes of symbols drawn alike: counts exceeded, mostly
    randomBits,  // bits drawn alike, of any number: mostly not whole codes
    trailing,    // a sound stream and up to fourteen bits more
};
constexpr Stream kStreams[] = {Stream::sound, Stream::replaced, Stream::inserted,
                               Stream::anySymbols, Stream::randomBits, Stream::trailing};

// The number of bits a stream aims at: few, about the bits from which two
// halves are decoded at once, about those from which four parts are (of
// narrow entries where the bytes are many for the table, and of every
// table), or any up to the longest stream.
long targetBits(std::mt19937& rng) {
    switch (rng() % 7) {
        case 0: return between(rng, 0, 80);
        case 1: return between(rng, 81, 700);
        case 2: return between(rng, 4096 - 100, 4096 + 100);
        case 3: return between(rng, 16384 - 100, 16384 + 100);
        case 4: return between(rng, 4300, 40000);
        case 5: return between(rng, 8192 - 100, 8192 + 100);
        default: return between(rng, 40000, 8 * 32766 + 7);
    }
}

std::string drawStream(std::mt19937& rng, const std::vector<ref::CodedRow>& rows, Stream kind) {
    const long target = targetBits(rng);
    std::string bits;
    if (kind == Stream::randomBits) {
        for (long b = 0; b < target; ++b) bits += rng() % 2 == 0 ? '0' : '1';
        return bits;
    }
    std::vector<int> picks;
    if (kind == Stream::anySymbols) {
        for (long b = 0; b < target;) {
            const int r = between(rng, 0, static_cast<int>(rows.size()) - 1);
            picks.push_back(r);
            b += static_cast<long>(rows[static_cast<std::size_t>(r)].code.size());
        }
    } else {
        for (std::size_t r = 0; r < rows.size(); ++r) picks.insert(picks.end(), static_cast<std::size_t>(rows[r].count), static_cast<int>(r));
        std::shuffle(picks.begin(), picks.end(), rng);
        long b = 0;
        std::size_t keep = 0;
        while (keep < picks.size() && b < target) b += static_cast<long>(rows[static_cast<std::size_t>(picks[keep++])].code.size());
        picks.resize(keep);
    }
    if (!picks.empty() && kind == Stream::replaced) {
        const std::size_t at = rng() % picks.size();
        const std::size_t len = rows[static_cast<std::size_t>(picks[at])].code.size();
        std::vector<int> alike;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].code.size() == len) alike.push_back(static_cast<int>(r));
        }
        picks[at] = alike[rng() % alike.size()];
    }
    if (kind == Stream::inserted) {
        const std::size_t at = picks.empty() ? 0 : rng() % (picks.size() + 1);
        picks.insert(picks.begin() + static_cast<long>(at), between(rng, 0, static_cast<int>(rows.size()) - 1));
    }
    for (const int r : picks) bits += rows[static_cast<std::size_t>(r)].code;
    if (kind == Stream::trailing) {
        for (int extra = between(rng, 1, 14); extra > 0; --extra) bits += rng() % 2 == 0 ? '0' : '1';
    }
    // The longest stream the layout holds.
    if (bits.size() > 8u * 32766 + 7) bits.resize(8u * 32766 + 7);
    return bits;
}

// The number of cases of each seeded test, for a longer run through SORNEL_CASES.
int casesOr(int otherwise) {
    const char* cases = std::getenv("SORNEL_CASES");
    return cases != nullptr ? std::atoi(cases) : otherwise;
}

// Tables of every shape, each with streams of every kind: both coders reach
// the same outcome and the same bytes.
TEST(Reference, InflationAgreesOnSeededTablesAndStreams) {
    const std::uint32_t seed = seedFromEnvironment(28);
    const int cases = casesOr(1500);
    for (int c = 0; c < cases; ++c) {
        std::mt19937 rng(seed + static_cast<std::uint32_t>(c));
        const Shape shape = kShapes[rng() % std::size(kShapes)];
        const Table table = drawTable(rng, shape);
        const std::vector<ref::CodedRow> rows = ref::assignCodes(table.symbols, table.counts);
        const Stream kind = kStreams[rng() % std::size(kStreams)];
        const Bytes file = fileOf(table, drawStream(rng, rows, kind));
        const std::string why = inflateDisagreement(file);
        ASSERT_EQ(why, "") << "seed " << seed << " case " << c << " (SORNEL_SEED=" << seed + static_cast<std::uint32_t>(c)
                           << " and SORNEL_CASES=1 repeat it alone): shape " << static_cast<int>(shape) << ", stream "
                           << static_cast<int>(kind) << ", " << file.size() << " bytes";
    }
}

// A run of the two shortest codes (the first of one bit) over more than a
// quarter of the stream, between long codes placed before and after it in
// every share: the part of the stream within the run holds far more codes
// than the others, more than the room a decoding started in the middle of
// the stream has.
TEST(Reference, InflationAgreesWhereOnePartHoldsMostCodes) {
    Table table;
    std::vector<unsigned char> run(27000, 'a');
    run.insert(run.end(), 3000, 'b');
    table.symbols = {'a', 'b'};
    table.counts = {27000, 3000};
    std::vector<unsigned char> rare;
    for (int v = 100; v < 256; ++v) {
        table.symbols.push_back(static_cast<unsigned char>(v));
        table.counts.push_back(13);
        rare.insert(rare.end(), 13, static_cast<unsigned char>(v));
    }
    std::string codes[256];
    for (const ref::CodedRow& row : ref::assignCodes(table.symbols, table.counts)) codes[row.symbol] = row.code;
    ASSERT_EQ(codes[static_cast<unsigned char>('a')].size(), 1u);
    std::mt19937 rng(28);
    std::shuffle(rare.begin(), rare.end(), rng);
    std::shuffle(run.begin(), run.end(), rng);
    for (int quarters = 0; quarters <= 4; ++quarters) {
        const std::size_t before = rare.size() * static_cast<std::size_t>(quarters) / 4;
        std::string bits;
        for (std::size_t i = 0; i < before; ++i) bits += codes[rare[i]];
        for (const unsigned char c : run) bits += codes[c];
        for (std::size_t i = before; i < rare.size(); ++i) bits += codes[rare[i]];
        EXPECT_EQ(inflateDisagreement(fileOf(table, bits)), "") << quarters << " quarters of the long codes first";
    }
}

// Inputs of every shape compress to the same file both ways, which inflates
// back both ways; then the file damaged: a byte changed, bytes cut off the
// end or appended.
TEST(Reference, CompressionAndDamagedFilesAgree) {
    const std::uint32_t seed = seedFromEnvironment(2026);
    const int cases = casesOr(400);
    for (int c = 0; c < cases; ++c) {
        std::mt19937 rng(seed + static_cast<std::uint32_t>(c));
        const Shape shape = kShapes[rng() % std::size(kShapes)];
        const Table table = drawTable(rng, shape);
        Bytes input;
        for (std::size_t r = 0; r < table.symbols.size(); ++r) {
            input.insert(input.end(), static_cast<std::size_t>(table.counts[r]), table.symbols[r]);
        }
        std::shuffle(input.begin(), input.end(), rng);
        // Sizes from none to all of the table's, most of them short.
        const int cut = rng() % 2 == 0 ? between(rng, 0, std::min<int>(300, static_cast<int>(input.size())))
                                       : between(rng, 0, static_cast<int>(input.size()));
        input.resize(static_cast<std::size_t>(cut));
        const std::string where = "seed " + std::to_string(seed) + " case " + std::to_string(c) + " (SORNEL_SEED=" +
                                  std::to_string(seed + static_cast<std::uint32_t>(c)) + " and SORNEL_CASES=1)";
        const ref::Result reference = ref::compress(input.data(), input.size());
        ASSERT_EQ(disagreement(libraryCompress(input), reference), "") << where << ", " << input.size() << " bytes";
        if (reference.status != ref::Status::ok) continue;
        ASSERT_EQ(inflateDisagreement(reference.bytes), "") << where;
        ASSERT_EQ(ref::inflate(reference.bytes.data(), reference.bytes.size(), SORNEL_MAX_INPUT).bytes, input) << where;
        for (int damage = 0; damage < 8; ++damage) {
            Bytes file = reference.bytes;
            switch (damage % 4) {
                case 0:
                case 1: file[rng() % file.size()] ^= static_cast<unsigned char>(1 + rng() % 255); break;
                case 2: file.resize(file.size() - 1 - rng() % std::min<std::size_t>(file.size(), 4)); break;
                default: file.push_back(static_cast<unsigned char>(rng())); break;
            }
            ASSERT_EQ(inflateDisagreement(file), "") << where << ", damage " << damage;
        }
    }
}

// Inputs the compression refuses are refused both ways, for the same reason.
TEST(Reference, RefusedInputsAgree) {
    const Bytes zero = {'a', 0, 'b'};
    const Bytes longer(32768, 'x');
    const struct {
        const Bytes& input;
        ref::Status status;
    } rows[] = {{zero, ref::Status::zeroByte}, {longer, ref::Status::tooLarge}};
    for (const auto& row : rows) {
        const ref::Result reference = ref::compress(row.input.data(), row.input.size());
        EXPECT_EQ(reference.status, row.status) << row.input.size();
        EXPECT_EQ(disagreement(libraryCompress(row.input), reference), "") << row.input.size();
    }
}

}  // namespace
