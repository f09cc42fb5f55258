# SPDX-License-Identifier: BSD-2-Clause
"""Threads and interpreters: calls from many threads at once, the global
interpreter lock let go while coding, one work memory per thread freed when
the thread ends, daemon threads still coding at exit, and subinterpreters."""

import os
import random
import subprocess
import sys
import textwrap
import threading
import unittest

import sornel
from sornel import _sornel
from module_support import TEXT, text


def inputs_of(seed, count):
    rng = random.Random(seed)
    source = text()
    result = []
    for _ in range(count):
        size = rng.randrange(0, 2000 if rng.random() < 0.95 else sornel.MAX_INPUT)
        start = rng.randrange(max(1, len(source) - size))
        result.append(source[start:start + size] if rng.random() < 0.5 else bytes(rng.randrange(1, 256)
                                                                                  for _ in range(size % 3000)))
    return result


def run_threads(count, body):
    """Runs body(index) on `count` threads at once; returns the exceptions raised."""
    failures = []
    barrier = threading.Barrier(count)

    def run(index):
        try:
            barrier.wait()
            body(index)
        except BaseException as error:  # reported by the test, not lost in the thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


class Threads(unittest.TestCase):
    def test_threads_share_the_module(self):
        work = [inputs_of(seed, 150) for seed in range(8)]
        expected = [[sornel.compress(data) for data in inputs] for inputs in work]

        def body(index):
            for data, file in zip(work[index], expected[index]):
                self.assertEqual(sornel.compress(data), file)
                self.assertEqual(sornel.decompress(file), data)
            with self.assertRaises(sornel.SornelError):
                sornel.compress(b"\x00")

        self.assertEqual(run_threads(8, body), [])

    def test_one_work_memory_per_thread_freed_at_its_end(self):
        before = _sornel._contexts_alive()
        sornel.compress(b"this thread's own")
        mine = _sornel._contexts_alive()
        self.assertLessEqual(mine - before, 1)
        for _ in range(1000):
            sornel.compress(b"reused")
            sornel.decompress(sornel.compress(b"reused"))
        self.assertEqual(_sornel._contexts_alive(), mine, "a call made a new context")

        during = []
        go_on = threading.Event()

        def body(index):
            sornel.compress(b"%d" % index)
            sornel.decompress(sornel.compress(b"again"))
            if index == 0:
                during.append(_sornel._contexts_alive())
            go_on.wait()

        counter = threading.Thread(target=lambda: run_threads(6, body))
        counter.start()
        while not during and counter.is_alive():
            counter.join(0.01)
        go_on.set()
        counter.join()
        self.assertGreaterEqual(during[0], mine + 1)
        self.assertLessEqual(during[0], mine + 6)
        self.assertEqual(_sornel._contexts_alive(), mine, "contexts outlived their threads")

        # Many short threads one after the other leave nothing behind.
        for index in range(50):
            thread = threading.Thread(target=sornel.compress, args=(b"short-lived %d" % index,))
            thread.start()
            thread.join()
        self.assertEqual(_sornel._contexts_alive(), mine)

    def test_the_lock_is_released_while_coding(self):
        # With a switch interval far longer than the test, a thread running
        # Python code keeps the lock until it lets go of it itself. The
        # other thread only counts and sleeps: its count moves during the
        # batch only if the calls let go of the lock.
        file = sornel.compress(text())
        for name, call, data in (("compress", sornel.compress, text()), ("decompress", sornel.decompress, file)):
            with self.subTest(name):
                count = [0]
                stop = threading.Event()

                def counting():
                    while not stop.is_set():
                        count[0] += 1
                        stop.wait(0.0001)

                interval = sys.getswitchinterval()
                sys.setswitchinterval(300)
                try:
                    counter = threading.Thread(target=counting)
                    counter.start()
                    stop.wait(0.01)
                    start = count[0]
                    calls = 0
                    while count[0] == start and calls < 20000:
                        call(data)
                        calls += 1
                    moved = count[0] - start
                finally:
                    stop.set()
                    counter.join()
                    sys.setswitchinterval(interval)
                self.assertGreater(moved, 0, "no other thread ran during %d calls" % calls)

    def test_daemon_threads_coding_at_exit(self):
        # The interpreter ends while daemon threads are inside calls, the
        # batches' coder threads among them: it must neither crash nor free
        # a work memory under a call.
        script = textwrap.dedent("""
            import sys, threading, sornel
            data = open(sys.argv[1], "rb").read()
            file = sornel.compress(data)
            running = threading.Barrier(6)
            def loop():
                running.wait()
                while True:
                    sornel.compress(data)
                    sornel.decompress(file)
            def batches():
                records = [data[i:i + 100] for i in range(0, len(data), 100)] * 3
                files = sornel.compress_many(records, threads=3)
                running.wait()
                while True:
                    sornel.compress_many(records, threads=3)
                    sornel.decompress_many(files, threads=3)
            for _ in range(4):
                threading.Thread(target=loop, daemon=True).start()
            threading.Thread(target=batches, daemon=True).start()
            running.wait()
            print("ending")
        """)
        for _ in range(5):
            done = subprocess.run([sys.executable, "-c", script, str(TEXT)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60, env=dict(os.environ))
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"ending\n", b""))


def run_in_subinterpreter(case, code, isolated):
    """Runs `code` in a new subinterpreter, then destroys it. With
    `isolated`, one with a lock of its own (3.12 and later)."""
    try:
        import _interpreters as interpreters  # 3.13 and later
    except ImportError:
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            raise unittest.SkipTest("this Python has no subinterpreters module")
    if hasattr(interpreters, "exec"):
        interpreter = interpreters.create("isolated" if isolated else "legacy")
    elif sys.version_info >= (3, 12):
        interpreter = interpreters.create(isolated=isolated)
    elif isolated:
        raise unittest.SkipTest("subinterpreters with a lock of their own come with 3.12")
    else:
        interpreter = interpreters.create()
    try:
        failure = interpreters.run_string(interpreter, code)
        case.assertIsNone(failure)  # 3.13 returns what went wrong; older ones raise it
    finally:
        interpreters.destroy(interpreter)


class Subinterpreters(unittest.TestCase):
    CODE = textwrap.dedent("""
        import sornel
        from sornel import _sornel
        before = _sornel._contexts_alive()
        file = sornel.compress(b"in a subinterpreter")
        assert sornel.decompress(file) == b"in a subinterpreter"
        assert _sornel._contexts_alive() == before + 1, "the subinterpreter's own context"
        try:
            sornel.decompress(b"")
        except sornel.SornelError as error:
            assert error.status == "not_valid"
            assert type(error) is sornel.SornelError
        else:
            raise AssertionError("not refused")
    """)

    def check(self, isolated):
        sornel.compress(b"the main interpreter's context exists")
        before = _sornel._contexts_alive()
        main_error = sornel.SornelError
        run_in_subinterpreter(self, self.CODE, isolated)
        self.assertEqual(_sornel._contexts_alive(), before, "the subinterpreter's context outlived it")
        self.assertIs(sornel.SornelError, main_error)
        self.assertEqual(sornel.decompress(sornel.compress(b"after")), b"after")

    def test_shared_lock(self):
        self.check(isolated=False)

    def test_own_lock(self):
        self.check(isolated=True)


if __name__ == "__main__":
    unittest.main()
