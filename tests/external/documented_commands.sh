#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs the commands the documents show that neither .ci/run nor another test
# runs: the program's (documented_program_commands.sh, as nobody when run as
# root, so that a fault cannot replace a file of the system through
# /dev/fd/3) and the ratio tables' script of doc/performance.md, whose
# figures for Sornel must be the document's.
# Usage: documented_commands.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sornel-documents.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The program's commands, in a folder of their own with a copy of the
# program (the build may lie where nobody cannot reach).
here=$work/program
mkdir -p "$here/bin"
cp "$build/sornel" "$here/bin/sornel"
if [ -d "$build/python/sornel" ]; then
    mkdir -p "$here/build/python"
    cp -r "$build/python/sornel" "$here/build/python/"
fi
cp "$source/tests/external/documented_program_commands.sh" "$here/commands.sh"
printf 'Notes of the day: the documents show these commands, and this test runs them.\n' >"$here/notes.txt"
if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$here"
    if command -v setpriv >/dev/null 2>&1; then
        run="setpriv --reuid=65534 --regid=65534 --clear-groups"
    else
        run="runuser -u $(id -nu 65534) --"
    fi
    $run test -x "$here" || { echo "nobody cannot reach $here"; exit 1; }
else
    run=""
fi
(cd "$here" && $run env HOME="$here" PATH="$here/bin:$PATH" PYTHONDONTWRITEBYTECODE=1 sh commands.sh)

# doc/performance.md's ratio tables, from a folder where `build` is this build.
mkdir "$work/ratios"
ln -s "$source/bench" "$work/ratios/bench"
ln -s "$build" "$work/ratios/build"
(cd "$work/ratios" && bench/ratios.sh build) >"$work/ratios.md"
for row in '| bench/data/english.txt | 32000 | 18811 (59%) |' '| data.json | 28041 | 16428 (59%) |' \
           '| english.txt | 42 | 73 | 147 | 204 | 278 | 319 | 345 | 405 | 472 | 800 |'; do
    grep -qF "$row" "$work/ratios.md" || { echo "bench/ratios.sh no longer prints: $row"; cat "$work/ratios.md"; exit 1; }
    grep -qF "$row" "$source/doc/performance.md" || { echo "doc/performance.md does not show: $row"; exit 1; }
done
echo "the documented commands ran"
