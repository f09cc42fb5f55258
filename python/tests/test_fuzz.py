# SPDX-License-Identifier: BSD-2-Clause
"""A light seeded fuzz of both calls: random and mutated inputs, where
nothing may fail but SornelError, every compressed input comes back, and
every inflated file compresses to one that inflates the same. Each case has
a generator of its own, seeded with SORNEL_FUZZ_SEED and its number, so the
seed and the case that a failure prints replay it alone; SORNEL_FUZZ_CASES
runs more of them."""

import os
import random
import unittest

import sornel
from module_support import INFLATE_CORPUS, ROUNDTRIP_CORPUS, corpus

SEED = int(os.environ.get("SORNEL_FUZZ_SEED", "20160"))
CASES = int(os.environ.get("SORNEL_FUZZ_CASES", "8000"))


def random_bytes(rng, size, zeros):
    """`size` bytes of a run of few or many byte values, 0 among them only
    with `zeros`."""
    low = 0 if zeros else 1
    values = rng.randrange(1, 257 - low)
    base = rng.randrange(low, 257 - values)
    return bytes(rng.choices(range(base, base + values), k=size))


def mutated(rng, seed_bytes):
    data = bytearray(seed_bytes)
    for _ in range(rng.choice((1, 1, 2, 3, 8))):
        action = rng.randrange(6)
        if action == 0 and data:  # flip a bit
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        elif action == 1 and data:  # a new byte
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif action == 2:  # cut short or cut a piece out
            start = rng.randrange(len(data) + 1)
            del data[start:start + rng.randrange(1, 40)]
        elif action == 3:  # insert bytes
            start = rng.randrange(len(data) + 1)
            data[start:start] = random_bytes(rng, rng.randrange(1, 8), zeros=True)
        elif action == 4 and len(data) >= 2:  # a 16-bit field made extreme
            at = rng.randrange(len(data) - 1)
            data[at:at + 2] = rng.choice((b"\x00\x00", b"\xff\xff", b"\xff\x7f", b"\x00\x80", b"\x01\x00"))
        elif action == 5:  # grown by a copy of itself
            data += data[:rng.randrange(len(data) + 1)]
    return bytes(data)


def check_compress(data):
    try:
        file = sornel.compress(data)
    except sornel.SornelError as error:
        assert error.status in ("zero_byte", "too_large"), error.status
        assert error.status != "zero_byte" or 0 in data
        return None
    assert len(file) <= sornel.compress_bound(len(data))
    assert sornel.decompress(file) == data, "no round trip"
    return file


def check_decompress(file):
    try:
        data = sornel.decompress(file)
    except sornel.SornelError as error:
        assert error.status == "not_valid", error.status
        return
    assert len(data) <= sornel.MAX_INPUT
    again = check_compress(data)
    if again is not None:
        assert sornel.decompress(again) == data


class Fuzz(unittest.TestCase):
    def test_random_and_mutated_inputs(self):
        inputs = [data for _, data in corpus(ROUNDTRIP_CORPUS)]
        files = [data for _, data in corpus(INFLATE_CORPUS)]
        self.assertTrue(inputs and files)
        for case in range(CASES):
            rng = random.Random("%d:%d" % (SEED, case))
            kind = rng.randrange(4)
            if kind == 0:
                size = rng.choice((rng.randrange(64), rng.randrange(2048), rng.randrange(sornel.MAX_INPUT + 64)))
                data = random_bytes(rng, size, zeros=rng.random() < 0.1)
                calls = [(check_compress, data), (check_decompress, data)]
            elif kind == 1:
                data = mutated(rng, rng.choice(inputs))
                calls = [(check_compress, data)]
            elif kind == 2:
                data = mutated(rng, rng.choice(files))
                calls = [(check_decompress, data)]
            else:
                # A sound file of a random input, then damaged.
                file = check_compress(random_bytes(rng, rng.randrange(300), zeros=False))
                data = mutated(rng, file)
                calls = [(check_decompress, data), (check_decompress, file)]
            for check, data in calls:
                try:
                    check(data)
                except Exception as error:
                    raise AssertionError("case %d of seed %d (SORNEL_FUZZ_SEED=%d), %s of %d bytes: %r"
                                         % (case, SEED, SEED, check.__name__, len(data), error)) from error


if __name__ == "__main__":
    unittest.main()
