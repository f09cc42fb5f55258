# SPDX-License-Identifier: BSD-2-Clause
"""The work memories are freed when the interpreter ends: runs a Python that
calls the module on its main thread and on a thread that has ended, under
valgrind, and fails on any block still held at exit that the module itself
allocated (a context, or the memory around it). Python's own blocks, which
it keeps to the end by design, are not the module's.

Usage: exit_check.py PYTHON
Skipped (77) without valgrind, except where SORNEL_CI is set."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SCRIPT = """
import threading, sornel
file = sornel.compress(b"the main thread's")
thread = threading.Thread(target=sornel.decompress, args=(file,))
thread.start()
thread.join()
sornel.decompress(file)
"""

valgrind = shutil.which("valgrind")
if valgrind is None:
    print("valgrind is not installed")
    sys.exit(1 if os.environ.get("SORNEL_CI") else 77)

with tempfile.TemporaryDirectory(prefix="sornel-python-exit-") as work:
    log = os.path.join(work, "valgrind.log")
    # Python's allocator straight to malloc, so that valgrind sees each block.
    environment = dict(os.environ, PYTHONMALLOC="malloc")
    done = subprocess.run([valgrind, "--leak-check=full", "--show-leak-kinds=all", "--num-callers=8",
                           "--log-file=" + log, sys.argv[1], "-c", SCRIPT], env=environment, cwd=work)
    if done.returncode != 0:
        sys.exit("the script ended with %d under valgrind" % done.returncode)
    with open(log) as report:
        text = report.read()

records = re.split(r"\n==\d+== \n", text)
held = [r for r in records if "loss record" in r]
# A block of the module's own: the frame right below the allocation is in it.
ours = [r for r in held if re.search(r": (malloc|calloc|realloc) \(.*\n==\d+==    by 0x[0-9A-F]+: .*\(in .*_sornel\.abi3\.so\)", r)]
if "LEAK SUMMARY" not in text and "All heap blocks were freed" not in text:
    sys.exit("valgrind wrote no leak report:\n" + text[-2000:])
if ours:
    sys.exit("blocks of the module still held at exit:\n" + "\n\n".join(ours))
print("%d blocks held at exit, none of them the module's" % len(held))
