// SPDX-License-Identifier: BSD-2-Clause
// The second coder of the tests: every step as the format describes it, one
// row, one bit, one byte at a time, with no table built for speed.
#include "reference_coder.h"

#include <cstdlib>
#include <utility>

namespace sornel_reference {

namespace {

constexpr int kLargest = 32767;   // bytes of an input, of a packed stream; a count, a total
constexpr int kLongestCode = 15;  // bits of the longest code a sound table gets

// Ends the run: the reference met a table it should never have been given.
[[noreturn]] void impossible() { std::abort(); }

}  // namespace

std::vector<CodedRow> assignCodes(const std::vector<unsigned char>& symbols, const std::vector<int>& counts) {
    const std::size_t n = symbols.size();
    int total = 0;
    for (const int count : counts) total += count;
    std::vector<CodedRow> rows;
    std::vector<float> probs;
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back({symbols[i], counts[i], ""});
        probs.push_back(static_cast<float>(counts[i]) / static_cast<float>(total));
    }
    // Ordering by falling probability: n - 1 full passes exchanging
    // neighbours whose probabilities rise strictly.
    for (std::size_t pass = 0; pass + 1 < n; ++pass) {
        for (std::size_t p = 0; p + 1 < n; ++p) {
            if (probs[p] < probs[p + 1]) {
                std::swap(probs[p], probs[p + 1]);
                std::swap(rows[p], rows[p + 1]);
            }
        }
    }
    if (n == 0) return rows;

    // Splitting: the groups of a pass as boundaries, one threshold for all
    // of them, halved after every pass.
    std::vector<std::size_t> bounds{0, n};
    float threshold = 0.5f;
    int passes = 0;
    while (bounds.size() - 1 != n) {
        if (++passes > kLongestCode) impossible();
        std::vector<std::size_t> next{0};
        for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
            const std::size_t a = bounds[g];
            const std::size_t b = bounds[g + 1];
            if (b - a == 1) {
                next.push_back(b);
                continue;
            }
            float sum = 0.0f;
            std::size_t j = a;
            while (!(sum >= threshold) && j != b) {
                sum = probs[j] + sum;  // rounded to single precision at once
                ++j;
            }
            if (j < b) {
                for (std::size_t r = a; r < j; ++r) rows[r].code += '0';
                for (std::size_t r = j; r < b; ++r) rows[r].code += '1';
                next.push_back(j);
            }
            next.push_back(b);
        }
        threshold = threshold / 2.0f;
        bounds = next;
    }
    // Ordering by length: n - 1 full passes exchanging neighbours whose
    // lengths fall strictly; only the codes move, not the symbols.
    for (std::size_t pass = 0; pass + 1 < n; ++pass) {
        for (std::size_t p = 0; p + 1 < n; ++p) {
            if (rows[p].code.size() > rows[p + 1].code.size()) std::swap(rows[p].code, rows[p + 1].code);
        }
    }
    return rows;
}

namespace {

void put16(std::vector<unsigned char>& file, int value) {
    file.push_back(static_cast<unsigned char>(value & 0xFF));
    file.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

}  // namespace

Result compress(const unsigned char* in, std::size_t size) {
    if (size > static_cast<std::size_t>(kLargest)) return {Status::tooLarge, {}};
    int counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) {
        if (in[i] == 0) return {Status::zeroByte, {}};
        ++counts[in[i]];
    }
    std::vector<unsigned char> symbols;
    std::vector<int> present;
    for (int v = 1; v < 256; ++v) {
        if (counts[v] != 0) {
            symbols.push_back(static_cast<unsigned char>(v));
            present.push_back(counts[v]);
        }
    }
    const std::vector<CodedRow> rows = assignCodes(symbols, present);
    std::string codeof[256];
    for (const CodedRow& row : rows) codeof[row.symbol] = row.code;

    // The packed stream, a bit at a time, first bit highest.
    std::vector<unsigned char> stream(1, 0);
    int k = 0;
    for (std::size_t i = 0; i < size; ++i) {
        for (const char bit : codeof[in[i]]) {
            if (bit == '1') stream.back() = static_cast<unsigned char>(stream.back() | (0x80 >> k));
            if (++k == 8) {
                k = 0;
                stream.push_back(0);
            }
        }
    }
    const std::size_t last = stream.size() - 1;
    if (last > kLargest - 1) return {Status::tooLarge, {}};

    std::vector<unsigned char> file;
    put16(file, static_cast<int>(rows.size()));
    for (const CodedRow& row : rows) file.push_back(row.symbol);
    for (const CodedRow& row : rows) put16(file, row.count);
    put16(file, static_cast<int>(last));
    put16(file, k);
    std::vector<int> gaps;
    std::vector<unsigned char> payload;
    int previous = 0;  // position of the last zero byte, counted from 1
    for (std::size_t i = 0; i <= last; ++i) {
        if (stream[i] == 0) {
            gaps.push_back(static_cast<int>(i) + 1 - previous);
            previous = static_cast<int>(i) + 1;
        } else {
            payload.push_back(stream[i]);
        }
    }
    put16(file, static_cast<int>(gaps.size()));
    for (const int gap : gaps) put16(file, gap);
    file.insert(file.end(), payload.begin(), payload.end());
    return {Status::ok, file};
}

namespace {

// Reads the fields of a file front to back; every read past its end fails.
struct Fields {
    const unsigned char* file;
    std::size_t size;
    std::size_t at = 0;

    bool byte(int& value) {
        if (at + 1 > size) return false;
        value = file[at++];
        return true;
    }
    bool field16(int& value) {
        if (at + 2 > size) return false;
        const int raw = file[at] | file[at + 1] << 8;
        value = raw >= 0x8000 ? raw - 0x10000 : raw;
        at += 2;
        return true;
    }
};

}  // namespace

Result inflate(const unsigned char* file, std::size_t size, std::size_t capacity) {
    const Result refused{Status::notValid, {}};
    Fields f{file, size};

    int n = 0;
    if (!f.field16(n) || n < 0 || n > 255) return refused;
    std::vector<unsigned char> symbols;
    bool met[256] = {};
    for (int i = 0; i < n; ++i) {
        int symbol = 0;
        if (!f.byte(symbol) || symbol == 0 || met[symbol]) return refused;
        met[symbol] = true;
        symbols.push_back(static_cast<unsigned char>(symbol));
    }
    std::vector<int> counts;
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int count = 0;
        if (!f.field16(count) || count < 1) return refused;
        counts.push_back(count);
        total += count;
    }
    if (total > kLargest) return refused;

    int last = 0;
    int lastbits = 0;
    int zeros = 0;
    if (!f.field16(last) || last < 0 || last > kLargest - 1) return refused;
    if (!f.field16(lastbits) || lastbits < 0 || lastbits > 7) return refused;
    if (!f.field16(zeros) || zeros < 0 || zeros > last + 1) return refused;
    // The positions of the zero bytes, counted from 1, each beyond the one
    // before and none beyond the stream.
    std::vector<bool> zeroat(static_cast<std::size_t>(last) + 2, false);
    int position = 0;
    for (int z = 0; z < zeros; ++z) {
        int gap = 0;
        if (!f.field16(gap) || gap < 1) return refused;
        position += gap;
        if (position > last + 1) return refused;
        zeroat[static_cast<std::size_t>(position)] = true;
    }
    // The stream, a position at a time: a zero byte, or the next payload byte.
    std::vector<unsigned char> stream;
    for (int p = 1; p <= last + 1; ++p) {
        int byte = 0;
        if (!zeroat[static_cast<std::size_t>(p)] && (!f.byte(byte) || byte == 0)) return refused;
        stream.push_back(static_cast<unsigned char>(byte));
    }
    // Nothing follows the payload, and the padding bits are 0.
    if (f.at != size) return refused;
    if ((stream[static_cast<std::size_t>(last)] & (0xFF >> lastbits)) != 0) return refused;
    const long streambits = 8L * last + lastbits;

    const std::vector<CodedRow> rows = assignCodes(symbols, counts);
    std::vector<unsigned char> out;
    if (n <= 1) {
        // The one code has no bits: the stream must hold none, and the count
        // says how many bytes there are.
        if (streambits != 0) return refused;
        if (n == 1) out.assign(static_cast<std::size_t>(rows.front().count), rows.front().symbol);
    } else {
        // The codes as a tree: the code of bits b1..bL ends in the node 1b1..bL
        // read as a binary number.
        std::vector<int> leaf(std::size_t{1} << (kLongestCode + 1), -1);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            unsigned node = 1;
            for (const char bit : rows[r].code) node = 2 * node + (bit == '1' ? 1u : 0u);
            leaf[node] = static_cast<int>(r);
        }
        std::vector<int> decoded(static_cast<std::size_t>(n), 0);
        unsigned node = 1;
        int depth = 0;
        for (long b = 0; b < streambits; ++b) {
            const int bit = (stream[static_cast<std::size_t>(b / 8)] >> (7 - b % 8)) & 1;
            node = 2 * node + static_cast<unsigned>(bit);
            if (++depth > kLongestCode) impossible();  // the codes of two rows or more are a full tree
            if (leaf[node] < 0) continue;
            const auto r = static_cast<std::size_t>(leaf[node]);
            if (++decoded[r] > rows[r].count) return refused;
            out.push_back(rows[r].symbol);
            node = 1;
            depth = 0;
        }
        // The bits end where a code does.
        if (depth != 0) return refused;
    }
    if (out.size() > capacity) return {Status::tooSmall, {}};
    return {Status::ok, out};
}

}  // namespace sornel_reference
