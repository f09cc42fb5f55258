#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Renders the manual page at the terminal's default width and at 60 and 80
# columns: fails on any warning of groff, on any line wider than the page and
# on any word hyphenated at the end of a line (messages must copy whole).
# Usage: render_man_page.sh GROFF PAGE
set -u
groff=$1
page=$2
status=0
for width in default 60 80; do
    if [ "$width" = default ]; then
        set -- -man -ww -Tascii -P-cbou
        limit=78
    else
        set -- -man -ww -Tascii -P-cbou -rLL="${width}n"
        limit=$width
    fi
    warnings=$("$groff" "$@" "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'at width %s:\n%s\n' "$width" "$warnings"
        status=1
    fi
    text=$("$groff" "$@" "$page" 2>/dev/null)
    long=$(printf '%s\n' "$text" | awk -v limit="$limit" 'length > limit')
    if [ -n "$long" ]; then
        printf 'at width %s, lines wider than %s columns:\n%s\n' "$width" "$limit" "$long"
        status=1
    fi
    broken=$(printf '%s\n' "$text" | grep '[[:alpha:]]-$')
    if [ -n "$broken" ]; then
        printf 'at width %s, words hyphenated at the end of a line:\n%s\n' "$width" "$broken"
        status=1
    fi
done
exit $status
