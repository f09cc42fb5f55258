#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The README's speed table: Sornel's in-memory speed over that of each peer
# coder that the benchmark program was built with (LZ4, zstd), from
# the side/ benchmarks of bench/side_by_side.cpp, as a Markdown table.
#
#   bench/speed_ratios.sh [build folder]     (default: build-bench)
#
# A figure is Sornel's median MB/s over the peer's median MB/s (1.00 = as
# fast, above 1 = Sornel faster), of 21 repetitions of every benchmark, run
# interleaved in random order and pinned to one processor where taskset is
# at hand. Runs for about two minutes with both peers.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
bench="$build/bench/sornel_bench"
if [ ! -x "$bench" ]; then
    echo "$bench is missing; build it first:" >&2
    echo "  cmake -S . -B build-bench -DSORNEL_BENCH=ON && cmake --build build-bench -j" >&2
    exit 1
fi

pin=""
if command -v taskset >/dev/null 2>&1; then
    cpu=$(($(nproc) - 1))
    pin="taskset -c $cpu"
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
$pin "$bench" --benchmark_filter='^side/' --benchmark_repetitions=21 --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out" >/dev/null 2>&1

# The JSON holds one field a line: the name comes before the bytes per second.
awk '
    /"name": / {
        name = $0
        sub(/.*"name": "/, "", name)
        sub(/",.*/, "", name)
    }
    /"bytes_per_second": / && name ~ /_median$/ {
        value = $0
        sub(/.*"bytes_per_second": /, "", value)
        sub(/,.*/, "", value)
        key = name
        sub(/_median$/, "", key)
        split(key, part, "/")    # side, direction, coder, input kind, size
        input = part[4] "/" part[5]
        speed[part[2] "/" part[3] "/" input] = value + 0
        if (!(input in seenInput)) { seenInput[input] = 1; inputs[++ninputs] = input }
        seenCoder[part[3]] = 1
    }
    END {
        # The peers in a fixed order, those of this build only.
        split("lz4 zstd", known, " ")
        for (k = 1; k <= 2; ++k) if (known[k] in seenCoder) peers[++npeers] = known[k]
        if (npeers == 0) { print "no peer coder in this build: nothing to compare" > "/dev/stderr"; exit 1 }
        header = "| input |"; rule = "|---|"
        label["lz4"] = "LZ4"; label["zstd"] = "zstd -1"
        for (p = 1; p <= npeers; ++p) {
            header = header " compress vs " label[peers[p]] " | inflate vs " label[peers[p]] " |"
            rule = rule "---:|---:|"
        }
        print header; print rule
        # Largest text first, then the generated input.
        order[1] = "text/32000"; order[2] = "text/8192"; order[3] = "text/1024"; order[4] = "geometric/32000"
        for (i = 1; i <= 4; ++i) {
            input = order[i]
            if (!(input in seenInput)) continue
            split(input, part, "/")
            line = "| " part[2] " B " (part[1] == "text" ? "text" : "geometric") " |"
            for (p = 1; p <= npeers; ++p)
                for (d = 1; d <= 2; ++d) {
                    dir = d == 1 ? "compress" : "inflate"
                    line = line sprintf(" %.2f |", speed[dir "/sornel/" input] / speed[dir "/" peers[p] "/" input])
                }
            print line
        }
        printf "\nSornel, median MB/s of compression and inflation:"
        for (i = 1; i <= 4; ++i) {
            input = order[i]
            if (input in seenInput)
                printf " %s %.0f, %.0f;", input, speed["compress/sornel/" input] / 1e6, speed["inflate/sornel/" input] / 1e6
        }
        print ""
    }
' "$out"
