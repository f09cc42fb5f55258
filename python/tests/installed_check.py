# SPDX-License-Identifier: BSD-2-Clause
"""The package as `cmake --install` lays it out: installs the build into a
temporary prefix, then imports sornel from there in a new interpreter and
checks that its compiled part needs no libsornel and no libpython.

Usage: installed_check.py CMAKE BUILD_DIR PACKAGE_DIR_UNDER_PREFIX"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

cmake, build, under_prefix = sys.argv[1:4]

with tempfile.TemporaryDirectory(prefix="sornel-python-install-") as work:
    prefix = pathlib.Path(work)
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix), "--component", "python"], check=True,
                   stdout=subprocess.DEVNULL)
    package = prefix / under_prefix / "sornel"
    installed = sorted(path.name for path in package.iterdir())
    expected = ["__init__.py", "_sornel.abi3.so", "_sornel.pyi", "py.typed"]
    if installed != expected:
        sys.exit("installed %s, not %s" % (installed, expected))

    readelf = shutil.which("readelf")
    if readelf is None:
        if os.environ.get("SORNEL_CI"):
            sys.exit("readelf is not installed")
        print("readelf is not installed: the libraries the module needs are not checked")
    else:
        dynamic = subprocess.run([readelf, "-d", str(package / "_sornel.abi3.so")], check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout
        needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        wrong = [name for name in needed if name.startswith(("libsornel", "libpython", "libstdc++"))]
        if wrong:
            sys.exit("the module needs %s" % wrong)
        print("the module needs", ", ".join(needed))

    environment = dict(os.environ, PYTHONPATH=str(prefix / under_prefix))
    script = ("import sys, sornel; assert sornel.__file__.startswith(sys.argv[1]), sornel.__file__; "
              "import importlib.metadata as m; assert m.version('sornel') == sornel.__version__; "
              "assert sornel.decompress(sornel.compress(b'installed')) == b'installed'; print(sornel.__file__)")
    # Run from the prefix: the folder a test runs in may hold the build's own package.
    subprocess.run([sys.executable, "-c", script, str(prefix)], check=True, env=environment, cwd=str(prefix))
print("passed")
