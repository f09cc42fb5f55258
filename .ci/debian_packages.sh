#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The Debian packages, as a user meets them: builds sornel, libsornel1,
# libsornel-dev and python3-sornel with the README's command, checks their
# files, fields and the shared library's shlibs, holds each to lintian (no
# error, no warning), installs the four with dpkg -i, runs the installed
# program, builds the example against the installed library through
# pkg-config and through find_package(Sornel), imports the module with
# Debian's python3, then removes and purges them and checks that no file,
# folder or package state of theirs is left. Run by .ci/run as root,
# which first installs what it needs (dpkg-dev, file, lintian, pkg-config).
set -eu
cd "$(dirname "$0")/.."

packages="sornel libsornel1 libsornel-dev python3-sornel"
work=$(mktemp -d)
installed=no
cleanUp() {
    if [ "$installed" = yes ]; then
        dpkg --purge $packages >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanUp EXIT

fail() {
    echo "$*"
    exit 1
}

# A machine left with the packages by an earlier run that broke off would
# hide what this one installs.
for p in $packages; do
    if dpkg-query -W "$p" >/dev/null 2>&1; then
        echo "$p is installed already: purging it first"
        dpkg --purge "$p"
    fi
done

echo "-- building the packages with the README's command"
rm -f build-deb/*.deb
# The cache keeps the option, so that the README's command, as it stands,
# then builds with warnings as errors.
cmake -S . -B build-deb -DSORNEL_DEBIAN=ON -DSORNEL_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null || fail "the packages' build was not configured"
cmake -S . -B build-deb -DSORNEL_DEBIAN=ON -DSORNEL_TESTS=OFF && cmake --build build-deb -j --target package || fail "the packages were not built"
version=$(sed -n 's/^#define SORNEL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/sornel.h | paste -sd.)
revision=$(sed -n 's/^sornel ([0-9.]*-\([0-9]*\)).*/\1/p' packaging/changelog | head -1)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=""
for p in $packages; do
    deb=build-deb/${p}_$version-${revision}_$arch.deb
    [ -f "$deb" ] || fail "no $deb; build-deb holds: $(ls build-deb/*.deb 2>/dev/null)"
    debs="$debs $deb"
    # A line a file: its type (d, - or l) and its absolute path, without
    # the folders' final slash.
    dpkg-deb -c "$deb" | awk '{ p = $6; sub(/^\./, "", p); if (length(p) > 1) sub(/\/$/, "", p);
                                if (p != "/") print substr($1, 1, 1), p }' >"$work/$p.files"
done
echo "$debs"

# Where each file must be, and what each package depends on.
holds() {
    grep -qx "[-l] $2" "$work/$1.files" || { echo "$1 lacks $2; it holds:"; cat "$work/$1.files"; exit 1; }
}
lib=/usr/lib/$triplet
holds sornel /usr/bin/sornel
holds sornel /usr/share/man/man1/sornel.1.gz
holds libsornel1 $lib/libsornel.so.1
holds libsornel1 $lib/libsornel.so.1.0.0
for f in /usr/include/sornel.h $lib/libsornel.a $lib/libsornel.so $lib/pkgconfig/sornel.pc \
    $lib/cmake/Sornel/SornelConfig.cmake $lib/cmake/Sornel/SornelConfigVersion.cmake \
    $lib/cmake/Sornel/SornelTargets.cmake /usr/share/man/man3/sornel.3.gz; do
    holds libsornel-dev "$f"
done
for p in $packages; do
    holds "$p" "/usr/share/doc/$p/copyright"
    holds "$p" "/usr/share/doc/$p/changelog.Debian.gz"
done
# Each file in one package only; the shared library's package holds nothing else.
cat "$work"/*.files | grep -v '^d' | sort | uniq -d | grep . && fail "files in more than one package"
grep -v '^d' "$work/libsornel1.files" | grep -v " $lib/libsornel\.so\.1" | grep -v " /usr/share/doc/libsornel1/" |
    grep -v " /usr/share/lintian/overrides/libsornel1$" | grep . && fail "libsornel1 holds more than the shared library"
python=/usr/lib/python3/dist-packages
for f in __init__.py _sornel.abi3.so _sornel.pyi py.typed; do
    holds python3-sornel "$python/sornel/$f"
done
holds python3-sornel "$python/sornel-$version.dist-info/METADATA"
grep -v '^d' "$work/python3-sornel.files" | grep -v " $python/sornel/" | grep -v " $python/sornel-$version\.dist-info/" |
    grep -v " /usr/share/doc/python3-sornel/" | grep -v " /usr/share/lintian/overrides/python3-sornel$" | grep . &&
    fail "python3-sornel holds more than the Python package"
# Each package in its archive section.
section() {
    got=$(dpkg-deb -f "build-deb/${1}_$version-${revision}_$arch.deb" Section)
    [ "$got" = "$2" ] || fail "$1 is in section $got, not $2"
}
section sornel utils
section libsornel1 libs
section libsornel-dev libdevel
section python3-sornel python
# A program built against this version runs with it and every later one.
dpkg-deb -e "build-deb/libsornel1_$version-${revision}_$arch.deb" "$work/libsornel1.control"
shlibs=$(cat "$work/libsornel1.control/shlibs")
echo "libsornel1: shlibs: $shlibs"
[ "$shlibs" = "libsornel 1 libsornel1 (>= $version-$revision)" ] || fail "libsornel1's shlibs reads: $shlibs"
depends() {
    got=$(dpkg-deb -f "build-deb/${1}_$version-${revision}_$arch.deb" Depends)
    echo "$1: Depends: $got"
    echo "$got" | grep -Eqx "$2" || fail "$1 should depend on $2"
}
# The program links the static library: it needs the C library alone.
depends sornel 'libc6 \(>= [0-9.]+\)'
depends libsornel1 'libc6 \(>= [0-9.]+\)'
depends libsornel-dev "libsornel1 \\(= $version-$revision\\)"
# The coder is compiled into the module: Python and the C library alone.
depends python3-sornel 'python3 \(>= 3\.8\), libc6 \(>= [0-9.]+\)'

echo "-- lintian"
# shellcheck disable=SC2086
if lintian --fail-on error,warning $debs >"$work/lintian.out" 2>&1; then clean=yes; else clean=no; fi
# Its note that it runs as root, as CI does, left out.
grep -v '^running with root privileges is not recommended!$' "$work/lintian.out" || true
[ "$clean" = yes ] || fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

# What of the packages' folders the machine holds before, so that the purge
# is checked to leave exactly that.
cat "$work"/*.files | grep '^d' | cut -c3- | sort -u | while read -r d; do
    [ -d "$d" ] && echo "$d"
done >"$work/folders-before"

echo "-- dpkg -i"
installed=yes
# shellcheck disable=SC2086
dpkg -i $debs </dev/null || fail "dpkg -i failed"
for p in $packages; do
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p")" = "ii " ] || fail "$p is not installed"
done
# The ldconfig trigger ran: the loader's cache knows the library.
ldconfig -p | grep -q "libsornel\.so\.1 .*=> .*/libsornel\.so\.1$" || fail "libsornel.so.1 is not in the loader's cache"

echo "-- the installed program"
text=bench/data/english.txt
[ "$(command -v sornel)" = /usr/bin/sornel ] || fail "sornel on the PATH is $(command -v sornel)"
printf '%s %s\n' "$text" "$work/english.srn" | sornel c >"$work/c.out" || { cat "$work/c.out"; fail "sornel c failed"; }
printf '%s %s\n' "$work/english.srn" "$work/english.txt" | sornel i >"$work/i.out" || { cat "$work/i.out"; fail "sornel i failed"; }
cmp "$text" "$work/english.txt" || fail "the installed sornel did not give the text back"
[ "$(wc -c <"$work/english.srn")" -lt "$(wc -c <"$text")" ] || fail "the installed sornel did not compress"

echo "-- the example against the installed library"
# Writes the program's very file; a byte 0 is refused.
checkExample() {
    "$2" "$text" "$work/$1.srn" || fail "$1 failed"
    cmp "$work/english.srn" "$work/$1.srn" || fail "$1 did not write the program's file"
    printf 'ab\000c' >"$work/zero.txt"
    if "$2" "$work/zero.txt" "$work/$1-zero.srn" 2>/dev/null; then
        fail "$1 did not refuse a byte 0"
    fi
    echo "$1: passed"
}
[ "$(pkg-config --variable=pcfiledir sornel)" = "$lib/pkgconfig" ] ||
    fail "pkg-config finds sornel.pc in $(pkg-config --variable=pcfiledir sornel), not in $lib/pkgconfig"
[ "$(pkg-config --modversion sornel)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion sornel)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/round_trip.c $(pkg-config --cflags --libs sornel) \
    -o "$work/with-pkg-config" || fail "the example did not build with pkg-config"
# Linked with the installed shared library, found without LD_LIBRARY_PATH
# (as /lib/... where /lib leads to /usr/lib).
loadsInstalled() {
    loaded=$(ldd "$1" | sed -n 's/^[[:space:]]*libsornel\.so\.1 => \([^ ]*\) .*/\1/p')
    [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib/libsornel.so.1")" ] ||
        { ldd "$1"; fail "$1 does not load $lib/libsornel.so.1"; }
}
loadsInstalled "$work/with-pkg-config"
checkExample pkg-config "$work/with-pkg-config"
# A package under /usr/local, which CMake searches first, is not the one
# under test.
cmake -S tests/external -B "$work/user" -DSORNEL_EXAMPLE="$PWD/examples/round_trip.c" \
    -DCMAKE_IGNORE_PREFIX_PATH=/usr/local -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/user.log" 2>&1 &&
    cmake --build "$work/user" >>"$work/user.log" 2>&1 || { cat "$work/user.log"; fail "find_package(Sornel) failed"; }
grep -q "^Sornel_DIR:PATH=$lib/cmake/Sornel$" "$work/user/CMakeCache.txt" ||
    fail "find_package(Sornel) did not find the installed package"
loadsInstalled "$work/user/round_trip"
checkExample find_package "$work/user/round_trip"
checkExample find_package-static "$work/user/round_trip_static"

echo "-- the installed Python module"
# From a folder without a sornel package, with no PYTHONPATH: Debian's
# python3 finds it in dist-packages, and its metadata.
(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c '
import importlib.metadata, sys, sornel
assert sornel.__file__ == sys.argv[1], sornel.__file__
assert importlib.metadata.version("sornel") == sornel.__version__ == sys.argv[2]
assert sornel.decompress(sornel.compress(b"installed")) == b"installed"
print("python3-sornel:", sornel.__version__, sornel.__file__)
' "$python/sornel/__init__.py" "$version") || fail "Debian's python3 does not import the installed module"

echo "-- dpkg -r, then dpkg --purge"
# shellcheck disable=SC2086
dpkg -r $packages </dev/null || fail "dpkg -r failed"
# shellcheck disable=SC2086
dpkg --purge $packages </dev/null || fail "dpkg --purge failed"
installed=no
for p in $packages; do
    if dpkg-query -W "$p" >/dev/null 2>&1; then
        fail "$p is left in state $(dpkg-query -W -f='${db:Status-Abbrev}' "$p")"
    fi
done
dpkg -l | grep -E '^rc +(sornel|libsornel|python3-sornel)' && fail "dpkg -l lists a package in state rc"
cat "$work"/*.files | grep -v '^d' | cut -c3- | while read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then
        echo "left behind: $f"
    fi
done >"$work/left"
cat "$work"/*.files | grep '^d' | cut -c3- | sort -u | while read -r d; do
    if [ -d "$d" ] && ! grep -qx "$d" "$work/folders-before"; then
        echo "folder left behind: $d"
    fi
done >>"$work/left"
[ -s "$work/left" ] && { cat "$work/left"; fail "the purge left files behind"; }
ldconfig -p | grep -q "libsornel" && fail "libsornel is still in the loader's cache"
echo "the packages install, work and purge without a trace"
