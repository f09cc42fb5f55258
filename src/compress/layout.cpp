// The compressed file in memory: the packed stream, its zero-byte table and
// the fields around them.
#include <cstring>

#include "../data.h"

namespace {

// Every input byte can take a code of kMaxCodeBits bits; the packer may store
// a whole 32-bit word at the end.
constexpr int kPackCapacity = kMaxBytes * kMaxCodeBits / 8 + kStreamSlack;

void put16(unsigned char*& at, int value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    at += 2;
}

void putWord(unsigned char* at, std::uint32_t word) {
    at[0] = static_cast<unsigned char>(word >> 24);
    at[1] = static_cast<unsigned char>(word >> 16);
    at[2] = static_cast<unsigned char>(word >> 8);
    at[3] = static_cast<unsigned char>(word);
}

}  // namespace

Outcome Data::compressBytes(const unsigned char* in, int size, unsigned char* file, int* filesize) {
    // The code of every byte value, first bit highest, and its length; a byte
    // value without a row has no code and must not occur.
    std::uint32_t code[kTableRows] = {};
    int codelength[kTableRows] = {};
    std::int32_t expected[kTableRows] = {};
    long totalbits = 0;
    for (int i = 0; i < noofchars; ++i) {
        std::uint32_t c = 0;
        for (int j = 0; j < length[i]; ++j) c = (c << 1) | (bits[i][j] != 0 ? 1u : 0u);
        code[chars[i]] = c;
        codelength[chars[i]] = length[i];
        expected[chars[i]] = number[i];
        totalbits += static_cast<long>(number[i]) * length[i];
    }
    // Byte L, the last one, is at most index kMaxBytes - 1.
    if (totalbits / 8 > kMaxBytes - 1) return Outcome::tooLarge;

    // The pending bits sit in the low `pending` bits of `acc`; whole 32-bit
    // words leave for the packed stream as soon as they are complete.
    unsigned char packed[kPackCapacity];
    std::int32_t seen[kTableRows] = {};
    std::uint64_t acc = 0;
    int pending = 0;
    int words = 0;
    for (int at = 0; at < size; ++at) {
        const unsigned char b = in[at];
        ++seen[b];
        acc = (acc << codelength[b]) | code[b];
        pending += codelength[b];
        if (pending >= 32) {
            pending -= 32;
            putWord(packed + 4 * words, static_cast<std::uint32_t>(acc >> pending));
            ++words;
        }
    }
    for (int v = 0; v < kTableRows; ++v) {
        if (seen[v] != expected[v]) return Outcome::changed;
    }
    // The rest, padded with 0 bits up to a whole word: byte L and the ones
    // before it that were not yet stored.
    putWord(packed + 4 * words, static_cast<std::uint32_t>(acc << (32 - pending)));

    const int last = static_cast<int>(totalbits / 8);        // L
    const int lastbits = static_cast<int>(totalbits % 8);    // k
    const int streamsize = last + 1;

    // The zero-byte table: the gaps go straight into the file behind the
    // three stream fields, the zero count in front of them once it is known.
    unsigned char* at = file;
    put16(at, noofchars);
    for (int i = 0; i < noofchars; ++i) *at++ = chars[i];
    for (int i = 0; i < noofchars; ++i) put16(at, number[i]);
    put16(at, last);
    put16(at, lastbits);
    unsigned char* zerocount = at;
    at += 2;

    int zeros = 0;
    int previous = 0;  // position, counted from 1, of the last zero byte
    for (const unsigned char* z = packed; (z = static_cast<const unsigned char*>(std::memchr(z, 0, static_cast<std::size_t>(packed + streamsize - z)))) != nullptr; ++z) {
        const int position = static_cast<int>(z - packed) + 1;
        put16(at, position - previous);
        previous = position;
        ++zeros;
    }
    put16(zerocount, zeros);

    // The payload: the runs of bytes between the zero bytes.
    int from = 0;
    while (from < streamsize) {
        const void* z = std::memchr(packed + from, 0, static_cast<std::size_t>(streamsize - from));
        const int to = z == nullptr ? streamsize : static_cast<int>(static_cast<const unsigned char*>(z) - packed);
        std::memcpy(at, packed + from, static_cast<std::size_t>(to - from));
        at += to - from;
        from = to + 1;
    }

    *filesize = static_cast<int>(at - file);
    compsize = *filesize;
    return Outcome::done;
}
