#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The commands that the README and sornel(1) show for the program, each line
# exactly as the documents give it, run in the current folder with `sornel`
# on the PATH and a notes.txt there; each result is checked. Run by
# documented_commands.sh, as an ordinary user.
set -eu
fail() { echo "$*"; exit 1; }
cp notes.txt original.txt

# The README's "Using the program".
printf 'notes.txt notes.srn\n' | sornel c >log
grep -q 'Compressing...Done' log || fail "no compression: $(cat log)"
printf 'notes.srn check.txt\n' | sornel i && cmp notes.txt check.txt
rm notes.srn check.txt
{ printf '/dev/stdin notes.srn\n'; cat notes.txt; } | sornel c >log
[ -s notes.srn ] || fail "nothing compressed from /dev/stdin: $(cat log)"
bytes=$(printf 'notes.srn /dev/fd/3\n' | sornel i 3>&1 >/dev/null | wc -c)
[ "$bytes" -eq "$(wc -c <notes.txt)" ] || fail "/dev/fd/3 took $bytes bytes"

# sornel(1)'s EXAMPLES: at the prompts, from a script, a round trip, data
# from a command and an inflation into a pipe.
printf 'notes.txt notes.srn\n' >typed
sornel c <typed >log
grep -q 'Compressing...Done' log || fail "no compression at the prompts: $(cat log)"
rm notes.srn
printf 'notes.txt notes.srn\n' | sornel c >/dev/null
printf 'notes.srn notes.txt\n' | sornel i >/dev/null
cmp notes.txt original.txt
printf 'notes.srn check.txt\n' | sornel i >/dev/null
[ "$(cmp notes.txt check.txt && echo same)" = same ] || fail "the round trip differs"
date | { printf '/dev/fd/3 date.srn\n' | sornel c; } 3<&0 >/dev/null
printf 'date.srn date.txt\n' | sornel i >/dev/null
[ -s date.txt ] || fail "the date was not compressed"
bytes=$({ printf 'notes.srn /dev/fd/3\n' | sornel i >/dev/null; } 3>&1 | wc -c)
[ "$bytes" -eq "$(wc -c <notes.txt)" ] || fail "the pipe took $bytes bytes"

# The README's Python line, where the module is built.
if [ -d build/python/sornel ]; then
    # A sanitized module needs the sanitizer's runtime loaded first.
    if [ -n "${SORNEL_ASAN_RUNTIME:-}" ]; then
        LD_PRELOAD=$SORNEL_ASAN_RUNTIME ASAN_OPTIONS=detect_leaks=0
        export LD_PRELOAD ASAN_OPTIONS
    fi
    PYTHONPATH=build/python python3 -c 'import sornel; print(sornel.compress(b"abc"))' >log
    grep -q "^b'\\\\x03\\\\x00abc" log || fail "the module printed $(cat log)"
fi
echo "the program's documented commands ran"
