# SPDX-License-Identifier: BSD-2-Clause
"""What the module's tests share: the package under test, the saved fixtures
and the program that the module must match byte for byte.

The fixtures are read where the project keeps them, never copied: the saved
fuzz corpora (fuzz/corpus/roundtrip holds inputs, fuzz/corpus/inflate holds
compressed files, sound and damaged, the worked examples among them under the
same names) and the benchmark text. What a fixture must give is asked of the
built program itself, `sornel c` and `sornel i`, whose path CTest passes in
SORNEL_PROGRAM.
"""

import os
import pathlib
import subprocess
import tempfile
import unittest

import sornel

SOURCE_DIR = pathlib.Path(os.environ.get("SORNEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
ROUNDTRIP_CORPUS = SOURCE_DIR / "fuzz" / "corpus" / "roundtrip"
INFLATE_CORPUS = SOURCE_DIR / "fuzz" / "corpus" / "inflate"
TEXT = SOURCE_DIR / "bench" / "data" / "english.txt"

# Set by .ci/run: there a missing tool fails a test instead of skipping it.
IN_CI = bool(os.environ.get("SORNEL_CI"))
# Set for the build with AddressSanitizer, whose allocator keeps freed memory
# aside: the process's size then says nothing about leaks.
SANITIZED = bool(os.environ.get("SORNEL_SANITIZED"))


def check_package_under_test(case):
    """Fails unless `sornel` is the package of this build, not another one
    installed on the machine."""
    expected = os.environ.get("SORNEL_PACKAGE_DIR")
    if expected:
        found = pathlib.Path(sornel.__file__).resolve().parent
        case.assertEqual(found, pathlib.Path(expected).resolve(), "imported another sornel package")


def corpus(folder):
    """The files of a corpus folder as (name, bytes), sorted by name."""
    return [(path.name, path.read_bytes()) for path in sorted(folder.iterdir()) if path.is_file()]


def text():
    return TEXT.read_bytes()


# The program's refusals, by the status of the library's that they report.
_PROGRAM_REFUSALS = {
    "contains a byte of value 0 and cannot be compressed": "zero_byte",
    "is too large to compress": "too_large",
    "is not a valid compressed file": "not_valid",
}


class Program:
    """The sornel program run on bytes: what it writes, or which status it
    reports. Files live in a private temporary folder of the test's."""

    def __init__(self, case):
        path = os.environ.get("SORNEL_PROGRAM")
        if not path or not os.access(path, os.X_OK):
            message = "the sornel program is not given (SORNEL_PROGRAM)"
            if IN_CI:
                case.fail(message)
            raise unittest.SkipTest(message)
        self.path = path
        self._folder = tempfile.TemporaryDirectory(prefix="sornel-python-")
        case.addCleanup(self._folder.cleanup)

    def run(self, mode, data):
        """(bytes, None) for the output of `sornel MODE` on `data`, or (None,
        status) for a refusal."""
        folder = pathlib.Path(self._folder.name)
        source, target = folder / "in", folder / "out"
        source.write_bytes(data)
        if target.exists():
            target.unlink()
        done = subprocess.run([self.path, mode], input=b"in out\n", cwd=str(folder), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        text = done.stdout.decode("ascii", "replace")
        if done.returncode == 0:
            return target.read_bytes(), None
        for words, status in _PROGRAM_REFUSALS.items():
            if "File in " + words + ". Aborting program." in text:
                return None, status
        raise AssertionError("sornel %s ended with %d: %r" % (mode, done.returncode, text))

    def compress(self, data):
        return self.run("c", data)

    def inflate(self, data):
        return self.run("i", data)


def module_outcome(call, data):
    """(bytes, None) for a result of the module, (None, status) for a SornelError."""
    try:
        return call(data), None
    except sornel.SornelError as error:
        return None, error.status
