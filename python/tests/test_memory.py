# SPDX-License-Identifier: BSD-2-Clause
"""Nothing leaks: reference counts stay put over many calls, done and
refused; Python's allocations come back; the process keeps its size over
100000 calls."""

import gc
import sys
import tracemalloc
import unittest

import sornel
from sornel import _sornel
from module_support import IN_CI, SANITIZED, text

TEXT_1K = text()[:1024]
FILE_1K = sornel.compress(TEXT_1K)

# Every way through the calls: (what, call, input).
CALLS = [
    ("compress", sornel.compress, TEXT_1K),
    ("compress a bytearray", sornel.compress, bytearray(TEXT_1K)),
    ("compress a memoryview", sornel.compress, memoryview(TEXT_1K)),
    ("decompress", sornel.decompress, FILE_1K),
    ("decompress a bytearray", sornel.decompress, bytearray(FILE_1K)),
    ("refused: a byte 0", sornel.compress, TEXT_1K + b"\x00"),
    ("refused: too large", sornel.compress, b"a" * (sornel.MAX_INPUT + 1)),
    ("refused: not valid", sornel.decompress, FILE_1K[:-1]),
    ("refused: a str", sornel.compress, "text"),
    ("refused: a str to inflate", sornel.decompress, "text"),
    ("compress_many", lambda items: sornel.compress_many(items, threads=2), [TEXT_1K, bytearray(b"ab")] * 2),
    ("decompress_many", sornel.decompress_many, [FILE_1K, bytearray(FILE_1K)]),
    ("refused: compress_many", lambda items: sornel.compress_many(items, threads=2), [b"ab"] * 40 + [b"\x00"]),
    ("refused: decompress_many", sornel.decompress_many, [FILE_1K, b""]),
    ("refused: a str among many", sornel.compress_many, [b"ab", "text"]),
]


def call_quietly(call, data):
    try:
        return call(data)
    except (sornel.SornelError, TypeError):
        return None


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


class ReferenceCounts(unittest.TestCase):
    def test_counts_stay_put(self):
        for what, call, data in CALLS:
            with self.subTest(what):
                for _ in range(100):
                    call_quietly(call, data)
                watched = [data, sornel.SornelError, TypeError, call]
                before = [sys.getrefcount(thing) for thing in watched]
                for _ in range(5000):
                    call_quietly(call, data)
                self.assertEqual([sys.getrefcount(thing) for thing in watched], before)

    def test_a_result_is_held_by_its_caller_alone(self):
        # getrefcount's own argument is the second reference.
        result = sornel.compress(TEXT_1K)
        self.assertEqual(sys.getrefcount(result), 2)
        result = sornel.decompress(FILE_1K)
        self.assertEqual(sys.getrefcount(result), 2)
        try:
            sornel.decompress(b"")
        except sornel.SornelError as error:
            self.assertEqual(sys.getrefcount(error.status), 2)


class Allocations(unittest.TestCase):
    def test_python_memory_comes_back(self):
        # Every bytes object and exception a call makes is Python's memory:
        # one left behind a call, on any path, would add up here.
        for what, call, data in CALLS:
            with self.subTest(what):
                for _ in range(100):
                    call_quietly(call, data)
                gc.collect()
                tracemalloc.start()
                try:
                    before = tracemalloc.get_traced_memory()[0]
                    for _ in range(20000):
                        call_quietly(call, data)
                    gc.collect()
                    grown = tracemalloc.get_traced_memory()[0] - before
                finally:
                    tracemalloc.stop()
                self.assertLess(grown, 16 * 1024, "%d bytes more after 20000 calls" % grown)

    def test_the_process_keeps_its_size(self):
        # The context is the library's, outside Python's allocator: the
        # process's resident size after 100000 calls is where it was after
        # the first 1000. One context (650 KB) or one result (about 700
        # bytes) a call left behind would be tens of megabytes.
        if SANITIZED:
            self.skipTest("AddressSanitizer keeps freed memory aside; the other tests here count the leaks")
        try:
            resident_bytes()
        except OSError:
            if IN_CI:
                raise
            self.skipTest("no /proc/self/statm")
        mixed = CALLS * 10
        for _ in range(100):
            for _, call, data in mixed:
                call_quietly(call, data)
        gc.collect()
        before = resident_bytes()
        contexts = _sornel._contexts_alive()
        for _ in range(1000):
            for _, call, data in mixed:
                call_quietly(call, data)
        gc.collect()
        grown = resident_bytes() - before
        self.assertEqual(_sornel._contexts_alive(), contexts)
        self.assertLess(grown, 2 * 1024 * 1024, "the process grew by %d bytes over 100000 calls" % grown)


if __name__ == "__main__":
    unittest.main()
