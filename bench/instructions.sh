#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Whole-process instruction counts (callgrind's Ir) of sornel and of peer
# programs on the same English text, printed as a Markdown table.
#
#   bench/instructions.sh [build folder]     (default: build-bench)
#
# Builds the Release program when it is missing. Needs valgrind, gzip, zstd.
# The text is bench/data/english.txt (32000 bytes of the GNU GPL version 3, as
# Debian ships it in /usr/share/common-licenses/GPL-3) and its first 8192 bytes;
# its first 1024 bytes only serve the cost per byte from 1 KB to 8 KB, which
# beside the one from 8 KB to 32 KB shows whether the cost grows linearly.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
text="$root/bench/data/english.txt"

for tool in valgrind gzip zstd cmake; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed" >&2; exit 1; }
done
if [ ! -x "$build/sornel" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORNEL_TESTS=OFF >/dev/null
    cmake --build "$build" --target sornel -j >/dev/null
fi
sornel="$build/sornel"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$text" "$work/32k.txt"
head -c 8192 "$text" >"$work/8k.txt"
head -c 1024 "$text" >"$work/1k.txt"

# ir FILE-OF-STDIN COMMAND...: the instructions of the whole process.
ir() {
    input="$1"
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        --log-file="$work/valgrind.log" "$@" <"$input" >"$work/stdout"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/valgrind.log"
}

# measure NAME SIZE: sets the figures of one program on one file.
measure() {
    f="$work/$1"
    printf '%s %s\n' "$f.txt" "$f.sn" >"$work/names-c"
    printf '%s %s\n' "$f.sn" "$f.back" >"$work/names-i"
    gzip -1 -c "$f.txt" >"$f.gz"
    zstd -1 -q -c "$f.txt" >"$f.zst"
    c=$(ir "$work/names-c" "$sornel" c)
    i=$(ir "$work/names-i" "$sornel" i)
    cmp -s "$f.txt" "$f.back" || { echo "sornel round trip of $1 failed" >&2; exit 1; }
    eval "sc_$1=$c si_$1=$i"
    eval "cat_$1=$(ir /dev/null cat "$f.txt")"
    eval "gz1_$1=$(ir /dev/null gzip -1 -c "$f.txt")"
    eval "gzd_$1=$(ir /dev/null gzip -d -c "$f.gz")"
    eval "zs1_$1=$(ir /dev/null zstd -1 -q -c "$f.txt")"
    eval "zsd_$1=$(ir /dev/null zstd -d -q -c "$f.zst")"
}
measure 1k
measure 8k
measure 32k

small=8192
large=$(wc -c <"$work/32k.txt")
echo "| Program | Ir, 8192 B | x cat | Ir, $large B | x cat | Ir per byte, 1 KB to 8 KB | Ir per byte, 8 KB to 32 KB |"
echo "|---|---:|---:|---:|---:|---:|---:|"
row() {
    eval "t=\$${2}_1k a=\$${2}_8k b=\$${2}_32k"
    awk -v name="$1" -v t="$t" -v a="$a" -v b="$b" -v ca="$cat_8k" -v cb="$cat_32k" -v s="$small" -v l="$large" \
        'BEGIN { printf "| %s | %d | %.2f | %d | %.2f | %.1f | %.1f |\n", name, a, a / ca, b, b / cb, (a - t) / (s - 1024), (b - a) / (l - s) }'
}
row "sornel c" sc
row "sornel i" si
row "cat" cat
row "gzip -1" gz1
row "gzip -d" gzd
row "zstd -1" zs1
row "zstd -d" zsd
