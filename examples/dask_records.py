#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Compresses and inflates a few hundred thousand records with Dask, on a
LocalCluster of several worker processes, the way a cluster of machines
would: each worker makes its share of the records, compresses them with
sornel.compress_many, inflates them back with sornel.decompress_many, and
the records stay on the workers throughout; only sizes and verdicts come
back. Checks that every record comes back equal, and prints the records a
second and the compressed size beside zlib's (level 1, one record at a
time as well).

Usage: dask_records.py [--workers N] [--records N]
Needs dask and distributed (Debian: apt-get install python3-dask
python3-distributed) and the sornel package on the workers' path."""

import argparse
import json
import operator
import random
import sys
import time
import zlib

from dask.distributed import Client, LocalCluster, wait

import sornel

# Records a task makes, compresses and inflates at a time.
RECORDS_PER_PART = 10000


def make_records(seed, count=RECORDS_PER_PART):
    """`count` records of a service's log, as JSON: a few fields and a list
    of items, from 200 bytes to a few kilobytes."""
    rng = random.Random(seed)
    actions = ["view", "search", "add-to-cart", "checkout", "login", "logout"]
    records = []
    for index in range(count):
        items = [{"sku": "SKU-%06d" % rng.randrange(10 ** 6), "quantity": rng.randrange(1, 5),
                  "price": round(rng.uniform(1, 500), 2), "title": rng.choice(["lamp", "desk", "chair", "shelf"])}
                 for _ in range(int(rng.expovariate(1 / 6)))]
        record = {"id": seed * count + index, "user": "user-%05d" % rng.randrange(10 ** 5),
                  "action": rng.choice(actions), "path": "/shop/%s/%d" % (rng.choice(actions), rng.randrange(10 ** 4)),
                  "status": rng.choice([200, 200, 200, 304, 404]), "items": items}
        records.append(json.dumps(record).encode())
    return records


def total_size(records):
    return sum(len(record) for record in records)


def zlib_size(records):
    return sum(len(zlib.compress(record, 1)) for record in records)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, default=4, help="worker processes (default 4)")
    parser.add_argument("--records", type=int, default=300000, help="records in all (default 300000)")
    args = parser.parse_args()
    parts = max(1, args.records // RECORDS_PER_PART)

    # One coder thread per worker process; no dashboard, and the scheduler on
    # a free port of the loopback, so that several runs can share a machine.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      host="127.0.0.1") as cluster, Client(cluster) as client:
        records = client.map(make_records, range(parts))
        wait(records)

        start = time.perf_counter()
        packed = client.map(sornel.compress_many, records)
        wait(packed)
        packing = time.perf_counter() - start

        start = time.perf_counter()
        unpacked = client.map(sornel.decompress_many, packed)
        wait(unpacked)
        inflating = time.perf_counter() - start

        equal = client.gather(client.map(operator.eq, records, unpacked))
        count = sum(client.gather(client.map(len, records)))
        original = sum(client.gather(client.map(total_size, records)))
        compressed = sum(client.gather(client.map(total_size, packed)))
        by_zlib = sum(client.gather(client.map(zlib_size, records)))

    if not all(equal):
        sys.exit("records came back changed in %d of %d parts" % (equal.count(False), parts))
    print("%d records (%d bytes, %.0f a record) on %d worker processes: every one came back equal"
          % (count, original, original / count, args.workers))
    print("compress_many:   %9.0f records a second" % (count / packing))
    print("decompress_many: %9.0f records a second" % (count / inflating))
    print("sornel: %d bytes (%.3f of the records); zlib level 1, a record at a time: %d bytes (%.3f)"
          % (compressed, compressed / original, by_zlib, by_zlib / original))


if __name__ == "__main__":
    main()
