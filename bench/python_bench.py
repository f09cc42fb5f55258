#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The Python module's speed, printed as Markdown tables:

1. its overhead: the module's time a call minus the C library's on the same
   input, both measured back to back in interleaved rounds (the C side by
   sornel_call_timer, a loop in C over the same static coder);
2. sornel beside zlib (level 1), lzma and bz2 (their default levels) on the
   same inputs, prefixes of bench/data/english.txt from 64 B to 32000 B: the
   compressed sizes and MB/s of both directions (MB of the original input);
3. the calls a second of 4 threads beside 1 thread, each keeping every
   result, at 64 B, 4 KB and 32000 B, sornel's calls and zlib's;
4. compress_many and decompress_many beside a loop of single calls on
   200,000 JSON records of about 100 bytes, and the compressed size of such
   records, one to ten of them joined.

Usage: python_bench.py [--quick] BUILD_DIR
The module is imported from BUILD_DIR/python and the timer run from there.
Each figure is the median of the rounds (the best, for the batches);
--quick runs few calls, to check that the script works, and its figures
mean nothing. The threads need 4 free cores: on a shared machine, pin the
run to them (taskset -c 11-14 python3 bench/python_bench.py build).
"""

import argparse
import bz2
import itertools
import json
import lzma
import os
import pathlib
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
TEXT = (HERE / "data" / "english.txt").read_bytes()
SIZES = [64, 256, 1024, 4096, 16384, 32000]


def time_calls(call, data, calls):
    """Nanoseconds a call of `call(data)`, the loop included."""
    repeat = itertools.repeat(None, calls)
    start = time.perf_counter_ns()
    for _ in repeat:
        call(data)
    return (time.perf_counter_ns() - start) / calls


def c_time(timer, mode, path, calls):
    done = subprocess.run([str(timer), mode, str(path), str(calls), "1"], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True)
    return float(done.stdout.split()[0])


def overhead(sornel, timer, rounds, scale):
    print("### Module overhead (ns a call)\n")
    print("| input | call | C library | module | overhead |")
    print("|---|---|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as folder:
        for size in (64, 1024):
            data = TEXT[:size]
            file = sornel.compress(data)
            for mode, name, call, given in (("c", "compress", sornel.compress, data),
                                            ("i", "decompress", sornel.decompress, file)):
                path = pathlib.Path(folder) / ("input-%s-%d" % (mode, size))
                path.write_bytes(given)
                calls = max(1, int((200000 if size <= 64 else 50000) * scale))
                time_calls(call, given, calls)  # warm-up
                c_times, module_times = [], []
                for _ in range(rounds):
                    c_times.append(c_time(timer, mode, path, calls))
                    module_times.append(time_calls(call, given, calls))
                c, module = statistics.median(c_times), statistics.median(module_times)
                print("| %d B | %s | %.0f | %.0f | %.0f |" % (size, name, c, module, module - c))
    print()


def peers(sornel):
    return [
        ("sornel", sornel.compress, sornel.decompress),
        ("zlib -1", lambda d: zlib.compress(d, 1), zlib.decompress),
        ("lzma", lzma.compress, lzma.decompress),
        ("bz2", bz2.compress, bz2.decompress),
    ]


def comparison(sornel, rounds, scale):
    sizes, packing, inflating = {}, {}, {}
    for name, compress, decompress in peers(sornel):
        for size in SIZES:
            data = TEXT[:size]
            file = compress(data)
            assert decompress(file) == data
            sizes[name, size] = len(file)
            for table, call, given in ((packing, compress, data), (inflating, decompress, file)):
                # About 20 ms a round.
                once = time_calls(call, given, 3)
                calls = max(1, int(20e6 / max(once, 1) * scale))
                ns = statistics.median(time_calls(call, given, calls) for _ in range(rounds))
                table[name, size] = size / ns * 1e3  # MB/s: bytes per ns times 1000
    names = [name for name, _, _ in peers(sornel)]
    for title, table, form in (("Compressed size (bytes)", sizes, "%d"), ("Compression (MB/s)", packing, "%.1f"),
                               ("Decompression (MB/s)", inflating, "%.1f")):
        print("### %s\n" % title)
        print("| input | " + " | ".join(names) + " |")
        print("|---|" + "---:|" * len(names))
        for size in SIZES:
            print("| %d B | " % size + " | ".join(form % table[name, size] for name in names) + " |")
        print()


def kept_rate(count, call, given, calls):
    """Calls a second of `count` threads, each making `calls` calls and
    keeping every result, as a program that uses them does."""
    barrier = threading.Barrier(count + 1)
    kept = []

    def body():
        results = []
        kept.append(results)
        barrier.wait()
        for _ in itertools.repeat(None, calls):
            results.append(call(given))

    workers = [threading.Thread(target=body) for _ in range(count)]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    for worker in workers:
        worker.join()
    return count * calls / (time.perf_counter() - start)


def threads(sornel, rounds, scale):
    print("### Threads, results kept (calls a second; 4 threads beside 1)\n")
    print("| input | call | 1 thread | 4 threads | ratio |")
    print("|---|---|---:|---:|---:|")
    for size in (64, 4096, 32000):
        data = TEXT[:size]
        rows = [("sornel compress", sornel.compress, data), ("sornel decompress", sornel.decompress, sornel.compress(data)),
                ("zlib -1 compress", lambda d: zlib.compress(d, 1), data),
                ("zlib -1 decompress", zlib.decompress, zlib.compress(data, 1))]
        # About 50 MB of input a thread, at least 2000 calls.
        calls = max(1, int(max(2000, 50e6 / size / 4) * scale))
        for name, call, given in rows:
            one = statistics.median(kept_rate(1, call, given, calls) for _ in range(rounds))
            four = statistics.median(kept_rate(4, call, given, calls) for _ in range(rounds))
            print("| %d B | %s | %.0f | %.0f | %.2f |" % (size, name, one, four, four / one))
    print()


def json_records(count, seed=1):
    """JSON records of a service, about 100 bytes each."""
    rng = random.Random(seed)
    return [json.dumps({"id": i, "user": "user%05d" % rng.randrange(10 ** 5),
                        "action": rng.choice(["login", "logout", "view", "buy"]), "ms": rng.randrange(1000),
                        "path": "/api/v1/items/%d" % rng.randrange(10 ** 6)}).encode() for i in range(count)]


def best_time(call, rounds):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def batches(sornel, rounds, scale):
    count = max(100, int(200000 * scale))
    records = json_records(count)
    files = sornel.compress_many(records)
    assert sornel.decompress_many(files, threads=4) == records
    size = sum(map(len, records))
    print("### Many records in one call: %d JSON records of %.0f bytes (records a second)\n"
          % (count, size / count))
    print("| call | records a second | beside the loop |")
    print("|---|---:|---:|")
    for direction, single, many, given in (("compress", sornel.compress, sornel.compress_many, records),
                                           ("decompress", sornel.decompress, sornel.decompress_many, files)):
        loop = best_time(lambda: [single(item) for item in given], rounds)
        print("| loop of %s | %.0f | 1.00 |" % (direction, count / loop))
        for threads in (1, 4):
            took = best_time(lambda: many(given, threads=threads), rounds)
            print("| %s_many, threads=%d | %.0f | %.2f |" % (direction, threads, count / took, loop / took))
    print()
    print("### Record sizes (compressed bytes beside the record's)\n")
    print("| record | sornel | zlib -1 |")
    print("|---:|---:|---:|")
    for records_in_one in (1, 2, 3, 4, 6, 10):
        joined = b"\n".join(records[:records_in_one])
        print("| %d B | %.2f | %.2f |" % (len(joined), len(sornel.compress(joined)) / len(joined),
                                        len(zlib.compress(joined, 1)) / len(joined)))
    print()


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next(line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return "%s, %d cores; Python %s" % (model, os.cpu_count() or 0, platform.python_version())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="few calls: checks that the script runs")
    parser.add_argument("build", help="the build folder")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import sornel

    timer = build / "python" / "sornel_call_timer"
    if not os.access(str(timer), os.X_OK):
        sys.exit("%s is not built (cmake --build %s)" % (timer, args.build))
    rounds, scale = (1, 0.001) if args.quick else (11, 1.0)
    print("sornel %s from %s; %s\n" % (sornel.__version__, pathlib.Path(sornel.__file__).parent, machine()))
    overhead(sornel, timer, rounds, scale)
    comparison(sornel, 1 if args.quick else 5, scale)
    threads(sornel, 1 if args.quick else 5, scale)
    batches(sornel, 1 if args.quick else 3, scale)


if __name__ == "__main__":
    main()
