#!/bin/sh
# Checks that a library defines, for the programs that link it, the sornel_
# names and nothing else.
# Usage: only_sornel_names.sh NM LIBRARY [NM_OPTION...]
set -eu
nm=$1
library=$2
shift 2
# Symbol lines end in the name; an archive adds lines naming its members.
names=$("$nm" "$@" "$library" | awk 'NF >= 3 { print $NF }')
echo "$names" | grep -qx 'sornel_compress' || { echo "sornel_compress is missing from $library"; exit 1; }
other=$(echo "$names" | grep -v '^sornel_' || true)
if [ -n "$other" ]; then
    echo "$library defines besides the sornel_ names:"
    echo "$other"
    exit 1
fi
