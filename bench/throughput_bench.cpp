// SPDX-License-Identifier: BSD-2-Clause
// Throughput of compression and inflation through the library's C interface,
// one context reused across calls as a library user keeps it, on English text
// and on generated inputs of 1 KB, 8 KB and 32 KB. Bytes per second count the
// uncompressed bytes in both directions.
#include <benchmark/benchmark.h>

#include <memory>
#include <new>
#include <string>

#include "bench_inputs.h"
#include "data.h"
#include "sornel.h"

using sornel::Data;
using sornel::kMaxBytes;

namespace {

// `size` bytes drawn from `symbols` byte values 1, 2, ...; skewed draws make
// value k about 1/k as likely as value 1, as letters and words are in text.
Bytes generated(int size, int symbols, bool skewed) {
    return drawnBytes(static_cast<std::size_t>(size), symbols,
                      12345u + static_cast<unsigned>(size * 7 + symbols) + (skewed ? 1u : 0u),
                      [skewed](int k) { return skewed ? 1.0 / k : 1.0; });
}

enum Input { text, skewed, uniform };

Bytes makeInput(Input input, int size) {
    switch (input) {
        case text: return englishText(static_cast<std::size_t>(size));
        case skewed: return generated(size, 64, true);
        case uniform: return generated(size, 100, false);
    }
    return {};
}

const char* inputName(Input input) {
    switch (input) {
        case text: return "text";
        case skewed: return "skewed 64 symbols";
        case uniform: return "uniform 100 symbols";
    }
    return "";
}

// A context for one benchmark, freed at its end.
class Context {
public:
    Context() : ctx_(sornel_create()) {}
    ~Context() { sornel_free(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    sornel_context* get() const { return ctx_; }

private:
    sornel_context* ctx_;
};

void compress(benchmark::State& state, Input input) {
    const Bytes in = makeInput(input, static_cast<int>(state.range(0)));
    Bytes file(sornel_compress_bound(in.size()));
    Context ctx;
    std::size_t filesize = 0;
    for (auto _ : state) {
        if (sornel_compress(ctx.get(), in.data(), in.size(), file.data(), file.size(), &filesize) != SORNEL_OK) {
            state.SkipWithError("not compressible");
            break;
        }
        benchmark::DoNotOptimize(file.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(std::string(inputName(input)) + ", " + std::to_string(filesize) + " B compressed");
}

void inflate(benchmark::State& state, Input input) {
    const Bytes in = makeInput(input, static_cast<int>(state.range(0)));
    Bytes file(sornel_compress_bound(in.size()));
    Bytes out(in.size());
    Context ctx;
    std::size_t filesize = 0;
    if (sornel_compress(ctx.get(), in.data(), in.size(), file.data(), file.size(), &filesize) != SORNEL_OK) {
        state.SkipWithError("not compressible");
        return;
    }
    for (auto _ : state) {
        std::size_t outsize = 0;
        if (sornel_inflate(ctx.get(), file.data(), filesize, out.data(), out.size(), &outsize) != SORNEL_OK ||
            outsize != in.size()) {
            state.SkipWithError("inflation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(inputName(input));
}

// The three sizes: 1 KB, 8 KB and the largest input, 32767 bytes.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1024)->Arg(8192)->Arg(kMaxBytes);
}

// The record alone, built afresh in place: what every call pays before its
// first byte. Data holds nothing to destroy.
void construct(benchmark::State& state) {
    const std::unique_ptr<unsigned char[]> storage(new unsigned char[sizeof(Data)]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(new (storage.get()) Data);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(compress, text, text)->Apply(sizes);
BENCHMARK_CAPTURE(compress, skewed, skewed)->Apply(sizes);
BENCHMARK_CAPTURE(compress, uniform, uniform)->Apply(sizes);
BENCHMARK_CAPTURE(inflate, text, text)->Apply(sizes);
BENCHMARK_CAPTURE(inflate, skewed, skewed)->Apply(sizes);
BENCHMARK_CAPTURE(inflate, uniform, uniform)->Apply(sizes);
BENCHMARK(construct);

BENCHMARK_MAIN();
