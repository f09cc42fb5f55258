// The inflation pass: the stored table, the rebuilt code, the packed stream
// with its zero bytes put back, and the decoded bytes.
#include <cassert>
#include <cstring>

#include "../console.h"
#include "../data.h"
#include "inflate_work.h"

namespace {

// Reads the fields of a compressed file front to back and never beyond its
// end.
class FieldReader {
public:
    FieldReader(const unsigned char* file, int size) : file_(file), size_(size) {}

    bool read16(int& value) {
        if (size_ - at_ < 2) return false;
        value = static_cast<std::int16_t>(file_[at_] | (file_[at_ + 1] << 8));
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

// The eight bytes at `p` as one word, the first byte highest: one load and,
// on a little-endian machine, one byte swap.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | p[i];
#endif
    return word;
}

// A look-up entry or a decoded code: symbol | length << 8. Both halves come
// out of the register in one instruction each.

// The code at the top of `window` that is longer than the look-up table's
// bits, found by walking the tree from the root; `window` holds at least
// kMaxCodeBits bits of the stream. Returns the code like a table entry, or 0
// when the bits start no code. Kept out of line: it is rare, and inlined it
// would crowd the registers of the decoding loop.
[[gnu::noinline]] unsigned walkTree(const unsigned char* tree, std::uint64_t window) {
    // The children of a leaf are both marked 0; no inner slot has both 0, and
    // every walk of a complete code stays on the tree.
    int r = 1;
    unsigned codelength = 0;
    do {
        if (codelength == kMaxCodeBits) return 0;
        r = 2 * r + static_cast<int>((window >> (63 - codelength)) & 1);
        ++codelength;
    } while (tree[2 * r] != 0 || tree[2 * r + 1] != 0);
    return tree[r] | codelength << 8;
}

// The code at the top of `window` (at least kMaxCodeBits bits of the stream):
// by one look-up, or by the tree for the few longer codes. 0 when the bits
// start no code.
inline unsigned decodeCode(const std::uint16_t* lookup, const unsigned char* tree, std::uint64_t window) {
    const unsigned entry = lookup[window >> (64 - kFastBits)];
    return entry != 0 ? entry : walkTree(tree, window);
}

// A pair entry: the codes that the next kFastBits bits hold whole, one or
// two: first symbol | second symbol << 8 | their length together << 16 |
// their number << 24; the second symbol is 0 when there is one code.
// Most codes of text are short, so one look-up mostly yields two bytes.
inline std::uint32_t pairEntry(unsigned first, unsigned second, unsigned bits, unsigned codes) {
    return first | second << 8 | bits << 16 | codes << 24;
}

// Fills the pair table from the table of single codes: behind a code of
// length l, the code that the remaining kFastBits - l bits hold whole, if
// any. 0 where the single table holds 0.
void buildPairs(const std::uint16_t* lookup, std::uint32_t* pairs) {
    constexpr unsigned kMask = (1u << kFastBits) - 1;
    for (unsigned e = 0; e <= kMask; ++e) {
        const unsigned one = lookup[e];
        if (one == 0) {
            pairs[e] = 0;
            continue;
        }
        const unsigned l1 = one >> 8;
        // The bits behind the first code, low bits unknown: the entry found
        // is sound only if its code lies within the known bits.
        const unsigned two = lookup[(e << l1) & kMask];
        const unsigned l2 = two >> 8;
        if (two != 0 && l1 + l2 <= kFastBits) {
            pairs[e] = pairEntry(one & 0xFF, two & 0xFF, l1 + l2, 2);
        } else {
            pairs[e] = pairEntry(one & 0xFF, 0, l1, 1);
        }
    }
}

// Look-ups from one load: eight bytes read from any bit on hold at least 57
// bits of the stream, enough for three look-ups of up to kMaxCodeBits.
constexpr int kLookupsPerLoad = 3;
static_assert(kLookupsPerLoad * kMaxCodeBits <= 64 - 7, "the codes of one load fit its bits");

// Decodes the `streambits` bits of `stream` (zero bytes behind them) into
// `out`, at most `total` codes, and counts every symbol in `seen` (entry 0
// counts nothing of use). Returns the number of bytes, or -1 when the bits
// are not whole codes or hold more than `total` of them.
[[gnu::noinline]] int decodeStream(const unsigned char* stream, long streambits, const std::uint16_t* lookup,
                                   const std::uint32_t* pairs, const unsigned char* tree, int total,
                                   unsigned char* out, int* seen) {
    long pos = 0;
    unsigned char* to = out;  // the next byte of the output
    // While the codes of the next kLookupsPerLoad look-ups can neither start
    // past the end of the stream nor exceed the counts, they come from one
    // load without testing either end. The second code of a pair starts at
    // most kFastBits - 1 bits behind the first. The last few codes test both
    // ends, one code at a time.
    constexpr long kFastMargin = (kLookupsPerLoad - 1) * kMaxCodeBits + kFastBits - 1;
    // One look-up: false when the bits start no code.
    const auto decodePair = [&](std::uint64_t& window) {
        std::uint32_t entry = pairs[window >> (64 - kFastBits)];
        if (entry == 0) {
            const unsigned code = walkTree(tree, window);
            if (code == 0) return false;
            entry = pairEntry(code & 0xFF, 0, code >> 8, 1);
        }
        // Both bytes are written; a lone code's second one is overwritten by
        // the next code or lies beyond the output.
        to[0] = static_cast<unsigned char>(entry);
        to[1] = static_cast<unsigned char>(entry >> 8);
        ++seen[entry & 0xFF];
        ++seen[(entry >> 8) & 0xFF];
        to += entry >> 24;
        const unsigned bits = (entry >> 16) & 0xFF;
        window <<= bits;
        pos += bits;
        return true;
    };
    static_assert(kLookupsPerLoad == 3, "one load, three look-ups");
    while (streambits - pos > kFastMargin && out + total - to >= 2 * kLookupsPerLoad) {
        std::uint64_t window = load64(stream + (pos >> 3)) << (pos & 7);
        if (!decodePair(window) || !decodePair(window) || !decodePair(window)) return -1;
    }
    int produced = static_cast<int>(to - out);
    while (pos < streambits) {
        if (produced == total) return -1;
        const unsigned code = decodeCode(lookup, tree, load64(stream + (pos >> 3)) << (pos & 7));
        if (code == 0) return -1;
        const auto symbol = static_cast<unsigned char>(code);
        out[produced++] = symbol;
        ++seen[symbol];
        pos += code >> 8;
    }
    return pos == streambits ? produced : -1;
}

}  // namespace

Outcome Data::inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int* outsize) {
    InflateWork work;
    return inflateBytes(file, filesize, out, kMaxBytes, outsize, work);
}

Outcome Data::inflateBytes(const unsigned char* file, int filesize, unsigned char* out, int capacity, int* outsize,
                           InflateWork& work) {
    FieldReader reader(file, filesize);

    // The symbol table: distinct symbols other than 0, counts that an input
    // of at most kMaxBytes bytes can have.
    int n = 0;
    if (!reader.read16(n) || n < 0 || n > kMaxSymbols) return Outcome::notValid;
    bool used[kTableRows] = {};
    for (int i = 0; i < n; ++i) {
        int symbol = 0;
        if (!reader.readByte(symbol) || symbol == 0 || used[symbol]) return Outcome::notValid;
        used[symbol] = true;
        chars[i] = static_cast<unsigned char>(symbol);
    }
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int count = 0;
        if (!reader.read16(count) || count < 1) return Outcome::notValid;
        total += count;
        if (total > kMaxBytes) return Outcome::notValid;
        number[i] = static_cast<std::int16_t>(count);
    }
    noofchars = static_cast<std::int16_t>(n);

    formProbs();
    sortProbs();
    genCodes();
    createTree();

    // The stream fields and the zero-byte table.
    int last = 0;
    int lastbits = 0;
    int zeros = 0;
    if (!reader.read16(last) || last < 0 || last > kMaxBytes - 1) return Outcome::notValid;
    if (!reader.read16(lastbits) || lastbits < 0 || lastbits > 7) return Outcome::notValid;
    const int streamsize = last + 1;
    if (!reader.read16(zeros) || zeros < 0 || zeros > streamsize) return Outcome::notValid;

    // The packed stream, rebuilt with its zero bytes in place and zero bytes
    // behind it for the bit reader. Every byte before the end is written
    // below, so only the slack is cleared here, not the whole buffer.
    unsigned char* const stream = work.stream;
    std::memset(stream + streamsize, 0, kStreamSlack);
    int payloadsize = streamsize - zeros;
    const unsigned char* gaps = reader.take(2 * zeros);
    if (gaps == nullptr) return Outcome::notValid;
    {
        const unsigned char* payload = reader.take(payloadsize);
        if (payload == nullptr) return Outcome::notValid;
        // The payload ends the file: every file the compression writes is
        // exactly 9 + 3n + L + Z bytes long. A longer one is two files joined
        // or a file with bytes appended, and decoding its first part alone
        // would pass the rest over without a word.
        if (!reader.atEnd()) return Outcome::notValid;
        if (std::memchr(payload, 0, static_cast<std::size_t>(payloadsize)) != nullptr) return Outcome::notValid;
        int position = 0;  // of the last zero byte, counted from 1
        int from = 0;      // next payload byte
        for (int z = 0; z < zeros; ++z) {
            const int gap = static_cast<std::int16_t>(gaps[2 * z] | (gaps[2 * z + 1] << 8));
            // Each zero byte still to come needs a position of its own, so
            // the payload run copied here never reaches past the payload.
            if (gap < 1 || gap > streamsize - position - (zeros - 1 - z)) return Outcome::notValid;
            // The bytes between the two zero bytes come from the payload.
            const int run = gap - 1;
            std::memcpy(stream + position, payload + from, static_cast<std::size_t>(run));
            stream[position + run] = 0;
            from += run;
            position += gap;
        }
        std::memcpy(stream + position, payload + from, static_cast<std::size_t>(streamsize - position));
    }
    // The padding bits of byte L are 0.
    if ((stream[last] & (0xFF >> lastbits)) != 0) return Outcome::notValid;
    const long streambits = 8L * last + lastbits;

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

    // The look-up table of the next kFastBits bits: the code that they start,
    // or 0 where that code is longer.
    std::uint16_t* const lookup = work.lookup;
    std::memset(lookup, 0, sizeof work.lookup);
    for (int i = 0; i < n; ++i) {
        // Of two or more symbols, genCodes splits every one off at least once:
        // no entry has length 0, and the decoding always moves on.
        assert(length[i] >= 1);
        if (length[i] > kFastBits) continue;
        int c = 0;
        for (int j = 0; j < length[i]; ++j) c = (c << 1) | bits[i][j];
        const int first = c << (kFastBits - length[i]);
        const int end = (c + 1) << (kFastBits - length[i]);
        const auto entry = static_cast<std::uint16_t>(chars[i] | length[i] << 8);
        for (int e = first; e < end; ++e) lookup[e] = entry;
    }

    // Decoding: every code yields its symbol; the code bits must end exactly
    // where the last code does, and no more bytes than the counts allow.
    std::uint32_t* const pairs = work.pairs;
    buildPairs(lookup, pairs);
    int seen[kTableRows] = {};
    // The decoder may write as many bytes as the counts allow: into the
    // caller's buffer when it has room for them all, else aside, to be
    // copied only if the bytes decoded turn out to fit.
    unsigned char* const target = total <= capacity ? out : work.spill;
    const int produced = decodeStream(stream, streambits, lookup, pairs, tree, total, target, seen);
    if (produced < 0) return Outcome::notValid;

    // No symbol more often than its count.
    for (int i = 0; i < n; ++i) {
        if (seen[chars[i]] > number[i]) return Outcome::notValid;
    }
    if (produced > capacity) return Outcome::tooSmall;
    if (target != out && produced > 0) std::memcpy(out, target, static_cast<std::size_t>(produced));
    *outsize = produced;
    return Outcome::done;
}

void Data::inflate() {
    if (!openInput(compfile)) handleError(compfile);
    writeText("\nInflating...\n");
    // One byte more than the largest file the layout allows, to tell a file
    // that is longer; bytes beyond that are never read.
    unsigned char file[kMaxCompressedSize + 1];
    const int filesize = readAll(file, kMaxCompressedSize + 1);
    if (filesize < 0) refuse(compfile, kCannotBeRead);

    unsigned char out[kMaxBytes];
    int outsize = 0;
    if (inflateBytes(file, filesize, out, &outsize) != Outcome::done) refuse(compfile, kNotValid);
    if (!writeOutput(inflafile, out, outsize)) refuse(inflafile, kCannotBeWritten);
}
