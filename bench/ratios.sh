#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The README's compression ratio tables: the compressed sizes that sornel,
# gzip -9, zstd -19 and lz4 -9 give for texts every Debian machine has, and the
# sizes of sornel's files for the first bytes of the English text, which show
# below which size an input grows. Printed as Markdown.
#
#   bench/ratios.sh [build folder]     (default: build)
#
# Builds the program when it is missing. A tool that is not installed gets a
# column of "-" and a note below the table.
#
# The texts: bench/data/english.txt (the first 32000 bytes of the GNU GPL
# version 3), licences from /usr/share/common-licenses (Debian's base-files;
# the ones under 32767 bytes, the largest input sornel takes) and data.json,
# made by the generator below: 200 records of made-up users, the same bytes
# on every machine.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
if [ ! -x "$build/sornel" ]; then
    cmake -S "$root" -B "$build" >/dev/null
    cmake --build "$build" --target sornel -j >/dev/null
fi
sornel="$build/sornel"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# data.json: one record a line, every value computed from the record's number.
awk 'BEGIN {
    split("red green blue amber violet", colour, " ")
    split("Oslo Lyon Porto Gent Bern Graz Turku", city, " ")
    print "["
    for (i = 1; i <= 200; ++i) {
        printf "  {\"id\": %d, \"name\": \"user%04d\", \"email\": \"user%04d@example.org\", ", i, i, i
        printf "\"city\": \"%s\", \"active\": %s, \"score\": %d, ", city[i % 7 + 1], (i % 3 ? "true" : "false"), (i * 37) % 101
        printf "\"tags\": [\"%s\", \"%s\"]}%s\n", colour[i % 5 + 1], colour[(i * 7) % 5 + 1], (i < 200 ? "," : "")
    }
    print "]"
}' >"$work/data.json"

# sornelSize FILE: the size of the file that sornel c writes for FILE.
sornelSize() {
    printf '%s %s\n' "$1" "$work/out.srn" | "$sornel" c >/dev/null || { echo "sornel failed on $1" >&2; exit 1; }
    wc -c <"$work/out.srn" | tr -d ' '
}

missing=""
# toolSize TOOL ARGS... FILE: the size of TOOL's output for FILE, "-" when the
# tool is missing.
toolSize() {
    tool=$1
    if ! command -v "$tool" >/dev/null 2>&1; then
        case " $missing " in *" $tool "*) ;; *) missing="$missing $tool" ;; esac
        echo "-"
        return
    fi
    shift
    "$tool" "$@" | wc -c | tr -d ' '
}

# cell SIZE INPUT: "SIZE (P%)", P the size as a percentage of the input.
cell() {
    if [ "$1" = "-" ]; then echo "-"; else awk -v c="$1" -v n="$2" 'BEGIN { printf "%d (%.0f%%)", c, 100 * c / n }'; fi
}

echo "| text | bytes | sornel | gzip -9 | zstd -19 | lz4 -9 |"
echo "|---|---:|---:|---:|---:|---:|"
for f in "$root/bench/data/english.txt" "$work/data.json" /usr/share/common-licenses/Apache-2.0 \
    /usr/share/common-licenses/GPL-2 /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/MPL-2.0 \
    /usr/share/common-licenses/BSD; do
    [ -f "$f" ] || { echo "$f is missing" >&2; continue; }
    n=$(wc -c <"$f" | tr -d ' ')
    case "$f" in
        "$root"/*) name=${f#"$root"/} ;;
        "$work"/*) name=${f#"$work"/} ;;
        *) name=$f ;;
    esac
    s=$(sornelSize "$f")
    g=$(toolSize gzip -9 -n -c "$f")
    z=$(toolSize zstd -19 -q -c "$f")
    l=$(toolSize lz4 -9 -q -c "$f")
    echo "| $name | $n | $(cell "$s" "$n") | $(cell "$g" "$n") | $(cell "$z" "$n") | $(cell "$l" "$n") |"
done
[ -z "$missing" ] || printf '\nNot installed, so not measured:%s\n' "$missing"

# Short inputs: the first N bytes of the English text and of data.json, and
# the longest first bytes of each that sornel's file is not smaller than.
sizes="32 64 100 128 200 256 300 400 512 1024"
echo
printf '| first bytes of |'
for n in $sizes; do printf ' %s |' "$n"; done
printf '\n|---|'
for n in $sizes; do printf -- '---:|'; done
echo
for f in "$root/bench/data/english.txt" "$work/data.json"; do
    printf '| %s |' "${f##*/}"
    for n in $sizes; do
        head -c "$n" "$f" >"$work/prefix"
        printf ' %s |' "$(sornelSize "$work/prefix")"
    done
    echo
done
echo
for f in "$root/bench/data/english.txt" "$work/data.json"; do
    largest=0
    n=1
    while [ "$n" -le 2048 ]; do
        head -c "$n" "$f" >"$work/prefix"
        [ "$(sornelSize "$work/prefix")" -lt "$n" ] || largest=$n
        n=$((n + 1))
    done
    echo "${f##*/}: of its first 1 to 2048 bytes, the longest that sornel does not make smaller is $largest bytes."
done
