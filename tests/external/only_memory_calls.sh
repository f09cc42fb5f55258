#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks that a library needs nothing of the system but memory and string
# functions, allocation and what the compiler's runtime provides: every name
# it leaves undefined is on the list below. A shared library's undefined
# names are those it imports; a static library's are those its members use
# and no member defines. No stdio, no exit, no signals, no call on files:
# the console and the files are the program's.
# Usage: only_memory_calls.sh NM LIBRARY [sanitized]
# With "sanitized", the calls into the sanitizers' runtimes are allowed too.
set -eu
nm=$1
library=$2
sanitized=${3:-}

allowed='
memchr
memcmp
memcpy
memmove
memset
strlen
__memcpy_chk
__memmove_chk
__memset_chk
malloc
calloc
realloc
free
__assert_fail
__stack_chk_fail
__cxa_finalize
__gmon_start__
_ITM_deregisterTMCloneTable
_ITM_registerTMCloneTable
_GLOBAL_OFFSET_TABLE_
'

work=$(mktemp -d "${TMPDIR:-/tmp}/sornel-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
case $library in
    *.a)
        "$nm" -u "$library" >"$work/listing" || { echo "$nm cannot read $library"; exit 1; }
        awk 'NF == 2 { print $2 }' "$work/listing" | sort -u >"$work/used"
        "$nm" -g --defined-only "$library" >"$work/listing" || exit 1
        awk 'NF >= 3 { print $NF }' "$work/listing" | sort -u >"$work/defined"
        comm -23 "$work/used" "$work/defined" >"$work/needed"
        ;;
    *)
        "$nm" -D --undefined-only "$library" >"$work/listing" || { echo "$nm cannot read $library"; exit 1; }
        # Imported names carry their version: free@GLIBC_2.2.5.
        awk 'NF == 2 { print $2 }' "$work/listing" | sed 's/@.*//' | sort -u >"$work/needed"
        ;;
esac
echo "$allowed" | sed '/^$/d' | sort -u >"$work/allowed"
comm -23 "$work/needed" "$work/allowed" >"$work/other"
if [ -n "$sanitized" ]; then
    grep -Ev '^__(asan|ubsan|tsan|lsan|sanitizer|sancov)_' "$work/other" >"$work/unsanitized" || true
    mv "$work/unsanitized" "$work/other"
fi
if [ -s "$work/other" ]; then
    echo "$library needs besides memory functions, allocation and the compiler's runtime:"
    cat "$work/other"
    exit 1
fi
echo "$library needs: $(tr '\n' ' ' <"$work/needed")"
