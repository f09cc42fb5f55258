#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the inputs of the speed comparison by input class into a folder.

usage: make_inputs.py FOLDER

Records (JSON lines, log lines) and few-symbol data are generated from fixed
seeds; prose, source code, markup and indented text are taken from files a
Debian machine holds (the paths below), so nothing large is kept in the
project. Each class comes in sizes of 64 B to 32000 B, the first bytes of one
long text. Files whose names end in "-held" are kept back from tuning and
only checked at the end.
"""
import glob
import os
import random
import sys

SIZES = [64, 256, 1024, 4096, 16384, 32000]
HERE = os.path.dirname(os.path.abspath(__file__))


def concat(paths, need=40000):
    out = b""
    for p in paths:
        for f in sorted(glob.glob(p)):
            try:
                with open(f, "rb") as fh:
                    out += fh.read().replace(b"\0", b"")
            except OSError:
                continue
            if len(out) >= need:
                return out
    return out


WORDS = ("alpha beta gamma delta user order item price status region total account session "
         "request cache queue worker node disk memory timeout retry payment invoice shipping").split()


def json_records(seed, need=40000):
    rng = random.Random(seed)
    out = []
    n = 0
    while n < need:
        fields = ['"id":%d' % rng.randrange(10**6),
                  '"user":"%s%d"' % (rng.choice(WORDS), rng.randrange(1000)),
                  '"ts":"2026-%02d-%02dT%02d:%02d:%02dZ"' % (rng.randrange(1, 13), rng.randrange(1, 29),
                                                          rng.randrange(24), rng.randrange(60), rng.randrange(60)),
                  '"status":"%s"' % rng.choice(["ok", "failed", "pending", "retry"]),
                  '"amount":%d.%02d' % (rng.randrange(1000), rng.randrange(100))]
        for _ in range(rng.randrange(1, 8)):
            fields.append('"%s":"%s"' % (rng.choice(WORDS), " ".join(rng.choice(WORDS)
                                                                    for _ in range(rng.randrange(1, 5)))))
        rec = "{" + ",".join(fields) + "}\n"
        out.append(rec)
        n += len(rec)
    return "".join(out).encode()


def log_records(seed, need=40000):
    rng = random.Random(seed)
    out = []
    n = 0
    levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    while n < need:
        rec = "2026-12-%02d %02d:%02d:%02d.%03d %-5s [%s-%d] %s: %s %s in %d ms\n" % (
            rng.randrange(1, 29), rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(1000),
            rng.choice(levels), rng.choice(WORDS), rng.randrange(16), rng.choice(WORDS),
            " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 9))),
            rng.choice(["done", "failed", "queued", "skipped"]), rng.randrange(5000))
        out.append(rec)
        n += len(rec)
    return "".join(out).encode()


def few_symbols(seed, need=40000):
    rng = random.Random(seed)
    return bytes(rng.choice(b"ACGT") for _ in range(need))


def classes():
    yield "prose", open(os.path.join(HERE, "data", "english.txt"), "rb").read()
    # english.txt is the first 32000 bytes of the GPL version 3: other licences are the held-back prose.
    yield "prose-held", concat(["/usr/share/common-licenses/GFDL-1.3", "/usr/share/common-licenses/Apache-2.0"])
    yield "headers", concat(["/usr/include/stdlib.h", "/usr/include/stdio.h", "/usr/include/string.h"])
    yield "headers-held", concat(["/usr/include/unistd.h", "/usr/include/pthread.h"])
    yield "source", concat(["/usr/lib/python3.11/argparse.py"])
    yield "source-held", concat(["/usr/lib/python3.11/subprocess.py"])
    yield "json", json_records(1)
    yield "json-held", json_records(2)
    yield "log", log_records(1)
    yield "log-held", log_records(2)
    yield "markup", concat(["/usr/share/doc/libffi8/html/*.html"])
    yield "markup-held", concat(["/usr/share/xml/iso-codes/iso_4217.xml"])
    yield "indented", concat(["/usr/share/xml/iso-codes/iso_3166-1.xml"])
    yield "few", few_symbols(1)
    yield "few-held", few_symbols(2)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, text in classes():
        for size in SIZES:
            if len(text) < size:
                continue
            with open(os.path.join(folder, "%s-%d" % (name, size)), "wb") as fh:
                fh.write(text[:size])


if __name__ == "__main__":
    main()
