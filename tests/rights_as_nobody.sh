#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The tests of rights (OutputRights.*) as an ordinary user. Root passes every
# permission check, so in a run as root those tests skip themselves or run
# the program as nobody; run as root, this runs them all again as nobody and
# fails if they fail or skip there.
# Run as anyone else, it has nothing to add (exit 77, shown as skipped).
# Usage: rights_as_nobody.sh TESTS PROGRAM
set -eu
tests=$1
program=$2
if [ "$(id -u)" != 0 ]; then
    echo "not root: the tests of rights ran as this user already"
    exit 77
fi
user=65534
asUser() {
    if command -v setpriv >/dev/null 2>&1; then
        setpriv --reuid=$user --regid=$user --clear-groups "$@"
    else
        runuser -u "$(id -nu $user)" -- "$@"
    fi
}
# The build may lie where nobody cannot reach (a mode-700 home): a copy of
# the tests and the program goes to a folder of nobody's own, and the tests
# are told where the program is.
rights=$(mktemp -d "${TMPDIR:-/tmp}/sornel-rights.XXXXXX")
trap 'rm -rf "$rights"' EXIT
chmod 755 "$rights"
if ! asUser test -x "$rights"; then
    rm -rf "$rights"
    rights=$(mktemp -d /tmp/sornel-rights.XXXXXX)
    chmod 755 "$rights"
fi
mkdir "$rights/tmp"
cp "$tests" "$rights/sornel_tests"
cp "$program" "$rights/sornel"
chown -R $user:$user "$rights"
status=0
asUser env HOME="$rights" TMPDIR="$rights/tmp" SORNEL_BINARY="$rights/sornel" \
    "$rights/sornel_tests" --gtest_filter='OutputRights.*' >"$rights/log" 2>&1 </dev/null || status=$?
cat "$rights/log"
# Skipped is as bad as failed here: it is what these tests do as root.
if [ "$status" != 0 ] || grep -q '^\[  SKIPPED \]' "$rights/log" || ! grep -q '^\[       OK \]' "$rights/log"; then
    echo "the tests of rights failed or were skipped as nobody"
    exit 1
fi
