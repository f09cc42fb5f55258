#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Use of the installed library from outside the project: installs the build
# into a temporary prefix, builds the README's example against it through
# pkg-config and through find_package(Sornel) (with the shared and with the
# static library), and checks that each build inflates what it compresses
# and writes the very file that the installed program writes.
# It also builds and runs sornel(3)'s example with the page's own command,
# and removes the install again with the README's command, which must leave
# no file behind.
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
prefix=$work/.local

# The README's install command as it stands, from a folder whose `build` is
# this build, with HOME there.
ln -s "$build" "$work/build"
PATH="$(dirname "$cmake"):$PATH"
export PATH
(cd "$work" && export HOME="$work" && cmake --install build --prefix "$HOME/.local") >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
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

# sornel(3)'s example: the page's program and its build command, taken from
# the page (roff escapes undone), run in a folder of their own.
mkdir "$work/demo"
manExample() {
    awk -v want="$1" '/^\.SH EXAMPLES/ { on = 1 } on && /^\.EX/ { n++; inside = 1; next }
        inside && /^\.EE/ { inside = 0; next } inside && n == want' "$source/man/sornel.3" |
        sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\e/\\/g'
}
manExample 1 >"$work/demo/demo.c"
manExample 2 >"$work/demo/build.sh"
grep -q '^int main(void)' "$work/demo/demo.c" || { echo "sornel(3) shows no program:"; cat "$work/demo/demo.c"; exit 1; }
# The compiler of this build, with this build's flags (the sanitizers' runtime).
sed -i "s|^cc |$cc $cflags |" "$work/demo/build.sh"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -fsyntax-only $(pkg-config --cflags sornel) "$work/demo/demo.c" ||
    { echo "sornel(3)'s example is not clean C99"; exit 1; }
said=$(cd "$work/demo" && LD_LIBRARY_PATH="$prefix/lib" sh ./build.sh) || { echo "sornel(3)'s example failed: $said"; exit 1; }
expected=$(sed -n 's/^\.BR "\([0-9]* bytes.*\)" :$/\1/p' "$source/man/sornel.3")
[ "$said" = "$expected" ] || { echo "sornel(3)'s example printed \"$said\", the page says \"$expected\""; exit 1; }
echo "sornel(3)'s example: passed"

# The README's uninstall command, which leaves the folders alone.
(cd "$work" && xargs rm -f < build/install_manifest.txt)
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || { echo "left behind by the uninstall:"; echo "$left"; exit 1; }
echo "uninstall: passed"
