# SPDX-License-Identifier: BSD-2-Clause
"""The package as pip builds and installs it: from a copy of the sources,
`pip wheel --no-build-isolation` makes one cp38-abi3 wheel; `pip install
--no-index` puts it into a new virtual environment of every interpreter
given, where it imports from there (no libsornel, no libpython needed), its
metadata names the module's version, and `pip uninstall` leaves nothing of
it. `pip wheel ./python` makes the same wheel; `pip install
--no-build-isolation .` builds and installs it straight from the sources.

Usage: wheel_check.py SOURCE_DIR BUILDER PYTHON...
BUILDER is an interpreter with setuptools (and wheel, before setuptools
70.1); it builds the wheel. Every PYTHON installs it."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

source, builder, pythons = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]

# Run in each environment, from a folder that holds no sornel package.
CHECK = """
import importlib.metadata, os, sys, sornel
assert os.path.realpath(sornel.__file__).startswith(os.path.realpath(sys.prefix)), sornel.__file__
assert importlib.metadata.version("sornel") == sornel.__version__, importlib.metadata.version("sornel")
assert sornel.decompress(sornel.compress(b"installed")) == b"installed"
assert sornel.compress_many([b"a", b"b"], threads=2) == [sornel.compress(b"a"), sornel.compress(b"b")]
print(sornel.__version__, sornel.__file__)
"""


def run(*command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                          **options)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (" ".join(map(str, command)), done.stdout))
    return done.stdout


def site_files(environment):
    """What of sornel the environment's site folders hold."""
    return sorted(str(path.relative_to(environment)) for path in environment.glob("lib/python3*/site-packages/sornel*"))


def check_environment(python, environment, install, venv_options=()):
    run(python, "-m", "venv", *venv_options, str(environment))
    env_python = environment / "bin" / "python"
    run(env_python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", *install)
    run(env_python, "-c", CHECK, cwd=str(environment))
    if not site_files(environment):
        sys.exit("%s: nothing of sornel in its site folder" % environment)
    run(env_python, "-m", "pip", "uninstall", "--yes", "--disable-pip-version-check", "sornel")
    left = site_files(environment)
    if left:
        sys.exit("%s: pip uninstall left %s" % (environment, left))


with tempfile.TemporaryDirectory(prefix="sornel-python-wheel-") as work:
    work = pathlib.Path(work)
    # The files a clone has, without any build folder.
    copy = work / "source"
    copy.mkdir()
    for name in ("pyproject.toml", "setup.py", "CMakeLists.txt", "LICENSE"):
        shutil.copy2(str(source / name), str(copy / name))
    for name in ("include", "src", "python"):
        shutil.copytree(str(source / name), str(copy / name), ignore=shutil.ignore_patterns("__pycache__", "build*"))

    wheels = work / "wheels"
    run(builder, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
        "--disable-pip-version-check", "-w", str(wheels), str(copy))
    made = sorted(path.name for path in wheels.iterdir())
    if len(made) != 1 or not made[0].endswith("-cp38-abi3-linux_%s.whl" % os.uname().machine):
        sys.exit("pip wheel made %s, not one cp38-abi3 wheel" % made)
    wheel = wheels / made[0]
    print("built", made[0])
    # The same wheel from the module's own folder (pip wheel ./python).
    again = work / "wheels-from-python"
    run(builder, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
        "--disable-pip-version-check", "-w", str(again), str(copy / "python"))
    with zipfile.ZipFile(str(wheel)) as one, zipfile.ZipFile(str(again / made[0])) as other:
        if sorted(one.namelist()) != sorted(other.namelist()):
            sys.exit("pip wheel ./python made %s, not %s" % (other.namelist(), one.namelist()))
    print("built the same from ./python")
    for python in pythons:
        version = run(python, "-c", "import sys; print('%d.%d.%d' % sys.version_info[:3])").strip()
        check_environment(python, work / ("venv-" + version), [str(wheel)])
        print("installed, imported and uninstalled with Python", version)

    # Straight from the sources, with the builder's own setuptools.
    check_environment(builder, work / "venv-from-source", ["--no-build-isolation", str(copy)],
                      ["--system-site-packages"])
    print("pip install --no-build-isolation . installed, imported and uninstalled")
print("passed")
