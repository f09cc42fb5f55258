#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Use of the installed library from outside the project: installs the build
# into a temporary prefix, builds the README's example against it through
# pkg-config and through find_package(Sornel) (with the shared and with the
# static library), and checks that each build inflates what it compresses
# and writes the very file that the installed program writes.
# Usage: use_installed.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE VERSION [C_FLAGS]
# Without pkg-config it is skipped (exit 77), except where SORNEL_CI is set:
# there a missing tool fails the test.
set -eu
build=$1
source=$2
cc=$3
cmake=$4
version=$5
cflags=${6:-}

if ! command -v pkg-config >/dev/null 2>&1; then
    echo "pkg-config is not installed"
    [ -n "${SORNEL_CI:-}" ] && exit 1
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sornel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in bin/sornel include/sornel.h lib/libsornel.a lib/libsornel.so lib/libsornel.so.1 \
         lib/pkgconfig/sornel.pc lib/cmake/Sornel/SornelConfig.cmake lib/cmake/Sornel/SornelConfigVersion.cmake; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

text=$source/bench/data/english.txt
printf '%s %s\n' "$text" "$work/expected.srn" | "$prefix/bin/sornel" c >/dev/null

# Runs one build of the example on the text and on an input it must refuse.
check() {
    name=$1
    shift
    "$@" "$text" "$work/$name.srn"
    cmp "$work/expected.srn" "$work/$name.srn" || { echo "$name: not the program's file"; exit 1; }
    printf 'ab\000c' >"$work/zero.txt"
    if "$@" "$work/zero.txt" "$work/$name-zero.srn" 2>"$work/$name-zero.err"; then
        echo "$name: an input with a byte 0 was not refused"
        exit 1
    fi
    grep -q "byte of value 0" "$work/$name-zero.err" || { cat "$work/$name-zero.err"; exit 1; }
    echo "$name: passed"
}

# Through pkg-config, linked against the shared library of the prefix.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion sornel)" = "$version" ] ||
    { echo "pkg-config gives version $(pkg-config --modversion sornel)"; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags "$source/examples/round_trip.c" \
    $(pkg-config --cflags --libs sornel) -o "$work/with-pkg-config"
check pkg-config env LD_LIBRARY_PATH="$prefix/lib" "$work/with-pkg-config"

# Through the CMake package.
"$cmake" -S "$source/tests/external" -B "$work/user" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DSORNEL_EXAMPLE="$source/examples/round_trip.c" >"$work/user.log" 2>&1 ||
    { cat "$work/user.log"; exit 1; }
"$cmake" --build "$work/user" >>"$work/user.log" 2>&1 || { cat "$work/user.log"; exit 1; }
check find_package "$work/user/round_trip"
check find_package-static "$work/user/round_trip_static"
