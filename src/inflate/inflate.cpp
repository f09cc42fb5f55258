// SPDX-License-Identifier: BSD-2-Clause
// The inflation in memory: the fields of the compressed file read and
// checked, the rebuilt code, the packed stream with its zero bytes put back;
// the tables and the decoding are decode_tables.cpp's and decode.cpp's.
#include <cassert>
#include <cstring>

#include "../bytes.h"
#include "../data.h"
#include "decode.h"
#include "inflate_work.h"

namespace sornel {

namespace {

// The bytes a run of the payload is copied in at a time.
constexpr int kCopyPiece = 16;
static_assert(kCopyPiece <= kStreamSlack, "a piece written past a run stays in the stream's buffer");

// Reads the fields of a compressed file front to back and never beyond its
// end.
class FieldReader {
public:
    FieldReader(const unsigned char* file, int size) : file_(file), size_(size) {}

    bool read16(int& value) {
        if (size_ - at_ < 2) return false;
        value = static_cast<std::int16_t>(readLE16(file_ + at_));
        at_ += 2;
        return true;
    }
    bool readByte(int& value) {
        if (at_ == size_) return false;
        value = file_[at_++];
        return true;
    }
    // The next `count` bytes, or nullptr when the file ends before them.
    const unsigned char* take(int count) {
        if (size_ - at_ < count) return nullptr;
        const unsigned char* bytes = file_ + at_;
        at_ += count;
        return bytes;
    }
    bool atEnd() const { return at_ == size_; }

private:
    const unsigned char* file_;
    int size_;
    int at_ = 0;
};

// Reads the symbol table into the rows of `d`: distinct symbols other than
// 0, counts that an input of at most kMaxBytes bytes can have, adding up to
// `total`, and the probabilities of the counts; `falling` tells whether no
// count exceeds the one before. False when a field breaks the layout.
bool readSymbolTable(FieldReader& reader, Data& d, int& total, bool& falling) {
    int n = 0;
    if (!reader.read16(n) || n < 0 || n > kMaxSymbols) return false;
    // Both fields taken whole: their rows are read with no test of the
    // file's end each.
    const unsigned char* const symbols = reader.take(n);
    const unsigned char* const counts = reader.take(2 * n);
    if (symbols == nullptr || counts == nullptr) return false;
    // The symbols met so far, a flag each. Bits in four words would be less
    // to clear, but the symbols of a table mostly share a word, and the test
    // of each would wait for the store of the one before. Symbol 0 counts as
    // met from the start: one test refuses both it and a repeated symbol, a
    // flag met again noted, not tested row by row, so that the loop has no
    // exit of its own.
    unsigned char met[kTableRows] = {1};
    unsigned again = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char symbol = symbols[i];
        again |= met[symbol];
        met[symbol] = 1;
    }
    if (again != 0) return false;
    std::memcpy(d.chars, symbols, static_cast<std::size_t>(n));
    // At most 255 counts below 2^15 each: the sum cannot overflow, and is
    // tested once. A count below 1 is noted, not tested row by row: with no
    // exit of its own, the loop can be vectorized.
    total = 0;
    int below = 0;
    for (int i = 0; i < n; ++i) {
        const auto count = static_cast<std::int16_t>(readLE16(counts + 2 * i));
        below |= count < 1 ? 1 : 0;
        total += count;
        d.number[i] = count;
    }
    if (below != 0) return false;
    // A loop of its own: in the one above, the test of the order kept the
    // compiler from vectorizing it. A rise is a negative difference, which
    // sets the sign bit of them all.
    int rises = 0;
    for (int i = 1; i < n; ++i) rises |= d.number[i - 1] - d.number[i];
    falling = rises >= 0;
    d.noofchars = static_cast<std::int16_t>(n);
    if (total > kMaxBytes) return false;
    // The probabilities as formProbs forms them, each count over the table
    // total in single precision, with the total known already.
    d.origsize = static_cast<std::int16_t>(total);
    const auto divisor = static_cast<float>(total);
    for (int i = 0; i < n; ++i) d.probs[i] = static_cast<float>(d.number[i]) / divisor;
    return true;
}

// The fields of the packed stream: its last byte L, the code bits k in it and
// the number of zero bytes Z.
struct StreamFields {
    int last = 0;
    int lastbits = 0;
    int zeros = 0;
};

bool readStreamFields(FieldReader& reader, StreamFields& fields) {
    if (!reader.read16(fields.last) || fields.last < 0 || fields.last > kMaxBytes - 1) return false;
    if (!reader.read16(fields.lastbits) || fields.lastbits < 0 || fields.lastbits > 7) return false;
    const int streamsize = fields.last + 1;
    return reader.read16(fields.zeros) && fields.zeros >= 0 && fields.zeros <= streamsize;
}

// The packed stream rebuilt into `stream` from the zero-byte table and the
// payload, which must end the file, with zero bytes behind it for the bit
// reader. False when they break the layout.
bool rebuildStream(FieldReader& reader, const StreamFields& fields, unsigned char* stream) {
    const int streamsize = fields.last + 1;
    const int zeros = fields.zeros;
    const int payloadsize = streamsize - zeros;
    const unsigned char* gaps = reader.take(2 * zeros);
    if (gaps == nullptr) return false;
    const unsigned char* payload = reader.take(payloadsize);
    if (payload == nullptr) return false;
    // The payload ends the file: every file the compression writes is
    // exactly 9 + 3n + L + Z bytes long. A longer one is two files joined or
    // a file with bytes appended, and decoding its first part alone would
    // pass the rest over without a word.
    if (!reader.atEnd()) return false;
    if (std::memchr(payload, 0, static_cast<std::size_t>(payloadsize)) != nullptr) return false;
    int position = 0;  // of the last zero byte, counted from 1
    int from = 0;      // next payload byte
    for (int z = 0; z < zeros; ++z) {
        const int gap = static_cast<std::int16_t>(readLE16(gaps + 2 * z));
        // Each zero byte still to come needs a position of its own, so the
        // payload run copied here never reaches past the payload.
        if (gap < 1 || gap > streamsize - position - (zeros - 1 - z)) return false;
        // The bytes between the two zero bytes come from the payload: a short
        // run in pieces of kCopyPiece bytes where they stay within the
        // payload (they may write up to kCopyPiece - 1 bytes past the run,
        // into the stream's slack at most), a long one by a call.
        const int run = gap - 1;
        if (run <= 4 * kCopyPiece && payloadsize - from >= run + kCopyPiece) {
            for (int k = 0; k < run; k += kCopyPiece) std::memcpy(stream + position + k, payload + from + k, kCopyPiece);
        } else {
            std::memcpy(stream + position, payload + from, static_cast<std::size_t>(run));
        }
        stream[position + run] = 0;
        from += run;
        position += gap;
    }
    std::memcpy(stream + position, payload + from, static_cast<std::size_t>(streamsize - position));
    // Every byte before the end is written above, so only the slack is
    // cleared, not the whole buffer: after the runs, whose pieces may write
    // into it.
    std::memset(stream + streamsize, 0, kStreamSlack);
    // The padding bits of byte L are 0.
    return (stream[fields.last] & (0xFF >> fields.lastbits)) == 0;
}

}  // namespace

Outcome Data::inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int* outsize) {
    InflateWork work;
    work.hitsclear = false;
    return inflateBytes(file, filesize, out, kMaxBytes, outsize, work);
}

Outcome Data::inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int capacity, int* outsize,
                           InflateWork& work) {
    FieldReader reader(file, filesize);
    int total = 0;
    bool falling = false;
    if (!readSymbolTable(reader, *this, total, falling)) return Outcome::notValid;
    const int n = noofchars;

    // Every compression writes the table in order, by falling probability:
    // its counts fall from row to row, and with them its probabilities, all
    // of one total (rounding keeps their order). Such a table needs no
    // ordering, nor the test of its probabilities that finds it in order.
    if (!falling) sortProbs();
    assignCodes();

    StreamFields fields;
    if (!readStreamFields(reader, fields)) return Outcome::notValid;
    unsigned char* const stream = work.stream;
    if (!rebuildStream(reader, fields, stream)) return Outcome::notValid;
    const long streambits = 8L * fields.last + fields.lastbits;

    // A table of no symbol or of one: its code has no bits, so the only sound
    // stream is the empty one; the count says how often the one symbol occurs.
    if (n <= 1) {
        if (streambits != 0) return Outcome::notValid;
        const int count = n == 1 ? number[0] : 0;
        if (count > capacity) return Outcome::tooSmall;
        if (count > 0) std::memset(out, chars[0], static_cast<std::size_t>(count));
        *outsize = count;
        return Outcome::done;
    }

    // Decoding: every code yields its symbol; the code bits must end exactly
    // where the last code does, and no more bytes than the counts allow.
    const DecodeTables tables = buildDecodeTables(*this, length[n - 1], total, work);
    const int tablebits = tables.bits;
    // Only codes longer than the look-up table reaches walk the tree, and
    // genCodes leaves them in the last rows: just their slots are written.
    int firstlong = n;
    while (firstlong > 0 && length[firstlong - 1] > tablebits) --firstlong;
    if (firstlong < n) {
        spellCodes(firstlong);
        createTree(firstlong);
    }
    int seen[kTableRows];
    // The decoder may write as many bytes as the counts allow: into the
    // caller's buffer when it has room for them all, else aside, to be
    // copied only if the bytes decoded turn out to fit.
    unsigned char* const target = total <= capacity ? out : work.spill;
    const int produced = decodeStream(*this, stream, streambits, tables, tree, total, target, seen, work);
    if (produced < 0) return Outcome::notValid;

    // No symbol more often than its count: the difference of one decoded
    // more often is negative, noted rather than tested row by row.
    int over = 0;
    for (int i = 0; i < n; ++i) over |= number[i] - seen[chars[i]];
    if (over < 0) return Outcome::notValid;
    if (produced > capacity) return Outcome::tooSmall;
    if (target != out && produced > 0) std::memcpy(out, target, static_cast<std::size_t>(produced));
    *outsize = produced;
    return Outcome::done;
}

}  // namespace sornel
