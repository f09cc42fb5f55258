#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks that every source, header, script, CMake file and manual page of the
# tree names its licence in its first lines. Data the coder reads (the
# benchmark text, the fuzz corpora) and the package marker py.typed are not
# files of that kind.
# Usage: licence_lines.sh SOURCE_DIR
set -eu
cd "$1"
missing=$(find src include tests fuzz bench python examples cmake man packaging .ci CMakeLists.txt -type f \
    ! -path 'fuzz/corpus/*' ! -path 'bench/data/*' ! -name py.typed ! -name '*.pyc' ! -path '*/__pycache__/*' |
    while read -r f; do
        head -n 3 "$f" | grep -q 'SPDX-License-Identifier: BSD-2-Clause' || echo "$f"
    done)
if [ -n "$missing" ]; then
    echo "These files do not open with the line SPDX-License-Identifier: BSD-2-Clause:"
    echo "$missing"
    exit 1
fi
