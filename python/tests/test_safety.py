# SPDX-License-Identifier: BSD-2-Clause
"""Inputs that change, code run in the middle of a call, the error class's
life and memory that cannot be had: the call still gives the file of one
state of its bytes, or refuses cleanly and lets go of what it holds."""

import gc
import mmap
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

import sornel
from module_support import SANITIZED, text

# Two states of 8 KB (above the size from which calls let go of the lock),
# alike enough that each compresses to a file of its own table.
STATE_A = text()[:8192]
STATE_B = bytes(b if b != ord(" ") else ord("_") for b in STATE_A)

# Writes the two states in turn into the file given until the stop file
# appears: the shared mapping of another process, as the users' own.
WRITER = textwrap.dedent("""
    import mmap, os, sys
    path, stop, ready = sys.argv[1:4]
    a = open(path, "rb").read()
    b = bytes(x if x != 32 else 95 for x in a)
    with open(path, "r+b") as f:
        page = mmap.mmap(f.fileno(), len(a))
        open(ready, "w").close()
        while not os.path.exists(stop):
            for _ in range(200):
                page[:] = b
                page[:] = a
""")


class ChangingInput(unittest.TestCase):
    """Compression reads its input twice; an input that changes between the
    two reads must not give a file that cannot inflate."""

    def check_one_state(self, data, calls=300):
        for call in range(calls):
            file = sornel.compress(data)
            back = sornel.decompress(file)  # refused when the two reads saw different bytes
            self.assertEqual(len(back), len(STATE_A))
            self.assertTrue(all(x in (a, b) for x, a, b in zip(back, STATE_A, STATE_B)), "call %d" % call)

    def test_a_mapping_another_process_writes(self):
        with tempfile.TemporaryDirectory(prefix="sornel-python-") as folder:
            path, stop, ready = (os.path.join(folder, name) for name in ("shared", "stop", "ready"))
            pathlib.Path(path).write_bytes(STATE_A)
            writer = subprocess.Popen([sys.executable, "-c", WRITER, path, stop, ready])
            try:
                while not os.path.exists(ready):
                    self.assertIsNone(writer.poll(), "the writer ended")
                    threading.Event().wait(0.01)
                with open(path, "r+b") as f:
                    page = mmap.mmap(f.fileno(), len(STATE_A))
                    try:
                        self.check_one_state(page)
                        self.check_one_state(memoryview(page).toreadonly())
                    finally:
                        page.close()
            finally:
                pathlib.Path(stop).touch()
                writer.wait(timeout=60)

    def test_a_bytearray_another_thread_writes(self):
        data = bytearray(STATE_A)
        stop = threading.Event()

        def writer():
            while not stop.is_set():
                data[:] = STATE_B
                data[:] = STATE_A

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            self.check_one_state(data)
        finally:
            stop.set()
            thread.join()


@unittest.skipIf(sys.version_info < (3, 12), "classes define __buffer__ and __release_buffer__ from 3.12 on")
class CodeRunAtRelease(unittest.TestCase):
    """A class's __release_buffer__ runs Python code in the middle of a call,
    another call of this thread among it: neither call sees the other's
    bytes."""

    def test_calls_at_release(self):
        data = b"hello hello"
        file = sornel.compress(data)
        others = [b"other data " * 50, bytearray(b"other bytes " * 300), sornel.compress(b"x" * 5000)]

        class Exporter:
            def __init__(self, content):
                self.content = content

            def __buffer__(self, flags):
                return memoryview(self.content)

            def __release_buffer__(self, view):
                view.release()
                for other in others:
                    try:
                        sornel.compress(other)
                        sornel.decompress(other)
                    except sornel.SornelError:
                        pass

        for content in (data, bytearray(data)):
            with self.subTest(type(content).__name__):
                self.assertEqual(sornel.compress(Exporter(content)), file)
        for content in (file, bytearray(file)):
            with self.subTest(type(content).__name__):
                self.assertEqual(sornel.decompress(Exporter(content)), data)
        self.assertEqual(sornel.compress_many([Exporter(data), Exporter(bytearray(data))]), [file, file])
        self.assertEqual(sornel.decompress_many([Exporter(file)]), [data])


class ErrorClassLife(unittest.TestCase):
    def test_references_cover_the_referrers(self):
        # Each referrer that the collector sees holds a reference: the
        # module object among them, for the class in its state.
        gc.collect()
        referrers = gc.get_referrers(sornel.SornelError)
        self.assertIn(sys.modules["sornel._sornel"], referrers)
        self.assertGreaterEqual(sys.getrefcount(sornel.SornelError) - 1, len(referrers))

    def test_refused_once_every_other_reference_is_gone(self):
        script = textwrap.dedent("""
            import gc, sys
            import sornel
            from sornel import _sornel
            compress = _sornel.compress
            del sornel.SornelError, _sornel.SornelError
            del sornel, _sornel
            for name in [name for name in sys.modules if name.startswith("sornel")]:
                del sys.modules[name]
            gc.collect()
            for _ in range(3):
                try:
                    compress(b"a\\x00")
                except ValueError as error:
                    print(type(error).__name__, error.status)
        """)
        done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, env=dict(os.environ))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"SornelError zero_byte\n" * 3, b""))


class MemoryShort(unittest.TestCase):
    def test_no_work_memory_lets_go_of_the_input(self):
        # Under an address space limit that leaves no room for a work memory
        # (a context alone is about 650 KB), the first calls fail;
        # the bytearray it was given can be resized afterwards.
        if SANITIZED:
            self.skipTest("AddressSanitizer reserves its shadow memory beyond any address space limit")
        script = textwrap.dedent("""
            import resource, sornel
            data = bytearray(b"abc" * 100)
            with open("/proc/self/status") as status:
                size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + 256 * 1024, resource.RLIM_INFINITY))
            for call, given in ((sornel.compress, data), (sornel.decompress, data),
                                (sornel.compress_many, [data, data])):
                try:
                    call(given)
                except MemoryError:
                    data.extend(b"x")
                    print("MemoryError")
        """)
        # The main thread of a new interpreter, which has no work memory yet.
        done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, env=dict(os.environ))
        self.assertEqual((done.returncode, done.stdout), (0, b"MemoryError\n" * 3), done.stderr)


if __name__ == "__main__":
    unittest.main()
