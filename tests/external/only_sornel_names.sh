#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks that a library defines, for the programs that link it, the sornel_
# names and nothing else; a static library may define the names of the
# namespace sornel too, which no C name and no name of a program's own can
# be.
# Usage: only_sornel_names.sh NM LIBRARY exports|archive [NM_OPTION...]
set -eu
nm=$1
library=$2
kind=$3
shift 3
case $kind in
    exports) ours='^sornel_' ;;
    # Mangled names in the namespace: _ZN6sornel..., _ZNK6sornel... (a
    # const method), _ZZN6sornel... (a local static) and the like; and the
    # header's sornel_ names as C++ mangles them (sornel_size<T>, the
    # members of struct sornel_context), which a build without inlining
    # defines.
    archive) ours='^sornel_|^_Z[A-Z]*N[KVrRO]*6sornel|^_Z[0-9]+sornel_|^_ZN[KVrRO]*[0-9]+sornel_' ;;
    *) echo "unknown kind $kind"; exit 2 ;;
esac
listing=$("$nm" "$@" "$library") || { echo "$nm cannot read $library"; exit 1; }
# Symbol lines end in the name; an archive adds lines naming its members.
# In an archive, a weak definition of the standard library's own inline
# functions (namespace std, operator new), which a build without inlining
# emits in every object that calls them and the linker merges, is neither
# ours nor a program's.
names=$(echo "$listing" | awk -v kind="$kind" '
    NF < 3 { next }
    kind == "archive" && $(NF - 1) ~ /^[WV]$/ && $NF ~ /^_Z(N|NK)?St|^_Zn[wa]|^_Zd[la]/ { next }
    { print $NF }')
echo "$names" | grep -qx 'sornel_compress' || { echo "sornel_compress is missing from $library"; exit 1; }
other=$(echo "$names" | grep -Ev "$ours" || true)
if [ -n "$other" ]; then
    echo "$library defines besides its own names:"
    echo "$other"
    exit 1
fi
