#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Compressed files byte for byte against an earlier commit: builds the C
# library of REVISION and of the working tree aside (Release, no tests), links
# bench/same_files.cpp with each, and compares what they make of the
# repository's files of REVISION, their first bytes and generated inputs, for
# each seed. A change to the compressing side must leave every line equal.
#
#   bench/same_files.sh [REVISION] [SEEDS]     (default: HEAD, "1 2 3")
#
# Prints one line a seed and "differ" with the first differing lines where
# the two disagree; the exit status is 1 then.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
revision="${1:-HEAD}"
seeds="${2:-1 2 3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/before"
git -C "$root" archive --format=tar "$revision" | tar -x -C "$work/before"
for side in before after; do
    source="$work/before"
    [ "$side" = after ] && source="$root"
    cmake -S "$source" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DSORNEL_TESTS=OFF >/dev/null
    cmake --build "$work/build-$side" --target sornel_static -j 4 >/dev/null
    c++ -O2 -std=c++17 -I"$source/include" "$root/bench/same_files.cpp" \
        "$(find "$work/build-$side" -name libsornel.a | head -1)" -o "$work/same-$side"
done

# The inputs are the earlier revision's files, so that both sides read the
# same bytes whatever the working tree changed.
files=$(cd "$work/before" && git -C "$root" ls-tree -r --name-only "$revision" |
    while read -r name; do [ -f "$name" ] && printf '%s\n' "$work/before/$name"; done)
status=0
for seed in $seeds; do
    # shellcheck disable=SC2086
    "$work/same-before" "$seed" $files >"$work/before.txt"
    # shellcheck disable=SC2086
    "$work/same-after" "$seed" $files >"$work/after.txt"
    if cmp -s "$work/before.txt" "$work/after.txt"; then
        echo "seed $seed: $(wc -l <"$work/after.txt") inputs, the same files"
    else
        echo "seed $seed: differ"
        diff "$work/before.txt" "$work/after.txt" | head -10
        status=1
    fi
done
exit $status
