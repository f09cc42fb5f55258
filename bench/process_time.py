# SPDX-License-Identifier: BSD-2-Clause
"""Wall time of whole runs of the program beside cat, on the same text.

    taskset -c 12 python3 bench/process_time.py [BUILD] [RUNS]

BUILD is the build folder (default: build-bench) whose sornel is timed, RUNS
the runs of each command (default 400). Every round runs `sornel c`,
`sornel i`, `cat` and `true` once each, in a rotated order, in one scratch
folder on the file system of the system's temporary folder: sornel reads
the two names from a file on its standard input and writes into that
folder, cat copies the text to a file in the same folder (as
`cat text >copy` does), and each run's standard output goes to a file there
too; `true`, which does nothing, shows what starting any process and
waiting for it costs. A run is timed from its spawn to its end. Prints the
median, the quartiles and the ratio of the medians to cat's.
"""

import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def spawn_and_wait(argv, stdin_path, stdout_path, cwd):
    """Runs argv with the given standard input and output; returns its time in ns."""
    fin = os.open(stdin_path, os.O_RDONLY)
    fout = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, fin, 0),
                                           (os.POSIX_SPAWN_DUP2, fout, 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter_ns() - start
    finally:
        os.close(fin)
        os.close(fout)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed")
    return elapsed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    sornel = os.path.abspath(os.path.join(build, "sornel"))
    cat = "/bin/cat"
    with open(os.path.join(ROOT, "bench", "data", "english.txt"), "rb") as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        with open("text.txt", "wb") as f:
            f.write(text)
        with open("names-c", "w") as f:
            f.write("text.txt text.sn\n")
        with open("names-i", "w") as f:
            f.write("text.sn text.back\n")
        commands = {
            "sornel c": ([sornel, "c"], "names-c"),
            "sornel i": ([sornel, "i"], "names-i"),
            "cat": ([cat, "text.txt"], "/dev/null"),
            "true": (["/bin/true"], "/dev/null"),
        }
        # The first compression makes the file that every inflation reads.
        spawn_and_wait([sornel, "c"], "names-c", "out", work)
        times = {name: [] for name in commands}
        names = list(commands)
        for r in range(runs):
            for k in range(len(names)):
                name = names[(r + k) % len(names)]
                argv, stdin_path = commands[name]
                stdout_path = "text.copy" if name == "cat" else "out"
                times[name].append(spawn_and_wait(argv, stdin_path, stdout_path, work))
        with open("text.back", "rb") as f:
            if f.read() != text:
                sys.exit("the round trip failed")
    cat_median = statistics.median(times["cat"])
    print(f"| command | median us | quartiles us | x cat |")
    print("|---|---:|---:|---:|")
    for name in names:
        q = statistics.quantiles(times[name], n=4)
        m = statistics.median(times[name])
        print(f"| {name} | {m / 1000:.0f} | {q[0] / 1000:.0f}-{q[2] / 1000:.0f} | {m / cat_median:.2f} |")


if __name__ == "__main__":
    main()
