#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The install of the Python module as python/README.md and the README give
# it, line for line, in a copy of the sources: a virtual environment of the
# interpreter that builds wheels, pip's install from the sources, the version
# its metadata gives, and pip's uninstall, which leaves nothing of it.
# Usage: python_install_commands.sh SOURCE_DIR BUILDER
set -eu
source=$1
builder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/bin"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
# The documents' python3 is the interpreter that builds wheels here.
ln -s "$builder" "$work/bin/python3"
PATH=$work/bin:$PATH
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
cd "$work/src"
python3 -m venv --system-site-packages env   # Debian: apt-get install python3-venv python3-setuptools python3-wheel
env/bin/pip install --no-build-isolation .
version=$(env/bin/python -c 'import importlib.metadata, sornel; print(importlib.metadata.version("sornel"))')
expected=$(sed -n 's/^#define SORNEL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' include/sornel.h | paste -sd.)
[ "$version" = "$expected" ] || { echo "metadata version $version, header $expected"; exit 1; }
echo y | env/bin/pip uninstall sornel                  # leaves nothing behind
left=$(find env -iname '*sornel*' | head -5)
[ -z "$left" ] || { echo "left behind by the uninstall: $left"; exit 1; }
echo "installed $version from the sources and uninstalled it"
