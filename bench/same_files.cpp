// SPDX-License-Identifier: BSD-2-Clause
// Prints, for each input, the status, the size and a hash of what
// sornel_compress makes of it, and the status with one byte less room, one
// line an input: linked once with the library before a change and once with
// it after, the two outputs must be equal (bench/same_files.sh).
//
//   same_files SEED [FILE...]
//
// The inputs: each FILE and its first bytes at sizes near the packer's and
// the counting's thresholds, then generated inputs of 0 to 32767 bytes, for
// seven kinds of counts (two or three symbols, uniform, Zipf, halving, a few
// frequent among many, random weights), and tables whose counts make the
// longest codes; SEED varies the generated ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sornel.h"

namespace {

using Bytes = std::vector<unsigned char>;

// xorshift64, seeded: the same inputs on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

std::uint64_t hashOf(const unsigned char* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603u;  // FNV-1a
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211u;
    }
    return h;
}

void report(sornel_context* ctx, const std::string& name, const Bytes& in) {
    Bytes file(SORNEL_MAX_COMPRESSED);
    std::size_t size = 0;
    const sornel_status status = sornel_compress(ctx, in.data(), in.size(), file.data(), file.size(), &size);
    const std::uint64_t hash = hashOf(file.data(), status == SORNEL_OK ? size : 0);
    int tight = -1;
    if (status == SORNEL_OK && size > 0) {
        std::size_t ignored = 0;
        tight = sornel_compress(ctx, in.data(), in.size(), file.data(), size - 1, &ignored);
    }
    std::printf("%s %zu %d %zu %016llx %d\n", name.c_str(), in.size(), static_cast<int>(status), size,
                static_cast<unsigned long long>(hash), tight);
}

// `size` bytes of `symbols` consecutive values from `first`, value k drawn
// with weight `weight(k)`.
template <class Weight>
Bytes generated(Random& random, int size, int symbols, int first, Weight weight) {
    std::vector<double> upto(static_cast<std::size_t>(symbols));
    double total = 0;
    for (int k = 0; k < symbols; ++k) upto[static_cast<std::size_t>(k)] = total += weight(k);
    Bytes in(static_cast<std::size_t>(size));
    for (auto& b : in) {
        const double r = static_cast<double>(random.next() % 1000000007u) / 1000000007.0 * total;
        int k = 0;
        while (k < symbols - 1 && r >= upto[static_cast<std::size_t>(k)]) ++k;
        b = static_cast<unsigned char>(first + k);
    }
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED [FILE...]\n", argv[0]);
        return 2;
    }
    Random random{88172645463325252u ^ (std::strtoull(argv[1], nullptr, 10) * 0x9E3779B97F4A7C15u)};
    sornel_context* ctx = sornel_create();
    if (ctx == nullptr) return 1;
    for (int a = 2; a < argc; ++a) {
        std::FILE* f = std::fopen(argv[a], "rb");
        if (f == nullptr) {
            std::perror(argv[a]);
            return 2;
        }
        Bytes in(SORNEL_MAX_INPUT + 1);
        in.resize(std::fread(in.data(), 1, in.size(), f));
        std::fclose(f);
        report(ctx, argv[a], in);
        for (const std::size_t cut : {1, 7, 8, 9, 15, 16, 17, 63, 64, 255, 256, 257, 1000, 4095, 4096, 4097, 8191, 9000}) {
            if (cut < in.size()) report(ctx, std::string(argv[a]) + ":" + std::to_string(cut), Bytes(in.begin(), in.begin() + static_cast<long>(cut)));
        }
    }
    const int sizes[] = {0,    1,    2,    3,    5,     7,     8,     9,     15,    16,    17,   31,   32,   33,
                         63,   64,   65,   100,  255,   256,   257,   511,   512,   1000,  1023, 1024, 2047, 2048,
                         4095, 4096, 4097, 5000, 8191,  8192,  9999,  12000, 16383, 16384, 20000, 30000, 32766, 32767};
    for (int round = 0; round < 6; ++round) {
        for (const int size : sizes) {
            for (int kind = 0; kind < 7; ++kind) {
                const int symbols = kind == 0 ? 1 + static_cast<int>(random.next() % 3) : 1 + static_cast<int>(random.next() % 255);
                const int first = 1 + static_cast<int>(random.next() % static_cast<unsigned>(256 - symbols));
                std::vector<double> weights(static_cast<std::size_t>(symbols));
                for (int k = 0; k < symbols; ++k) {
                    double w = 1;
                    switch (kind) {
                        case 2: w = 1.0 / (k + 1); break;
                        case 3: w = 1.0 / static_cast<double>(std::uint64_t{1} << (k < 40 ? k : 40)); break;
                        case 4: w = k % 7 == 0 ? 50 : 1; break;
                        case 5: w = static_cast<double>(random.next() % 1000 + 1); break;
                        case 6: w = 1.0 / ((k + 1.0) * (k + 1.0)); break;
                        default: break;
                    }
                    weights[static_cast<std::size_t>(k)] = w;
                }
                Bytes in = generated(random, size, symbols, first, [&](int k) { return weights[static_cast<std::size_t>(k)]; });
                // A byte of value 0 somewhere: refused the same way.
                if (kind == 6 && size > 10 && round == 0) in[random.next() % static_cast<unsigned>(size)] = 0;
                report(ctx,
                       "generated-" + std::to_string(round) + "-" + std::to_string(kind) + "-" + std::to_string(size) + "-" +
                           std::to_string(symbols),
                       in);
            }
        }
    }
    // Counts growing as Fibonacci numbers, shuffled: the deepest codes.
    for (const int size : {1000, 5000, 20000, 32767}) {
        Bytes in;
        long count = 1;
        long before = 1;
        for (int v = 1; static_cast<int>(in.size()) < size && v < 256; ++v) {
            for (long k = 0; k < count && static_cast<int>(in.size()) < size; ++k) in.push_back(static_cast<unsigned char>(v));
            const long sum = count + before;
            before = count;
            count = sum;
        }
        for (std::size_t i = in.size(); i > 1; --i) std::swap(in[i - 1], in[random.next() % i]);
        report(ctx, "deepest-" + std::to_string(size), in);
    }
    sornel_free(ctx);
    return 0;
}
