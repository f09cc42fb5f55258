# SPDX-License-Identifier: BSD-2-Clause
"""The module gives the program's bytes: the worked examples, every saved
compressed file (sound and damaged), every saved input, round trips of every
size up to 600 and near the limit, each compared with what `sornel c` and
`sornel i` write."""

import random
import unittest

import sornel
from module_support import INFLATE_CORPUS, ROUNDTRIP_CORPUS, Program, corpus, module_outcome, text


def near_limit_inputs():
    """(name, bytes) of inputs at and around MAX_INPUT."""
    limit = sornel.MAX_INPUT
    long_text = (text() * 2)[:limit + 1]
    rng = random.Random(16)
    return [
        ("text of MAX_INPUT - 1 bytes", long_text[:limit - 1]),
        ("text of MAX_INPUT bytes", long_text[:limit]),
        ("text of MAX_INPUT + 1 bytes", long_text),
        ("MAX_INPUT equal bytes", b"z" * limit),
        ("MAX_INPUT bytes of 64 values", bytes(rng.randrange(1, 65) for _ in range(limit))),
        ("MAX_INPUT bytes of every value", bytes(rng.randrange(1, 256) for _ in range(limit))),
        ("the codes one packed byte over", b"".join(bytes([v]) * (128 if v <= 178 else 127) for v in range(1, 256))),
    ]


class WorkedExamples(unittest.TestCase):
    def test_each_saved_input_gives_its_saved_file(self):
        # The saved inputs that have a compressed file of the same name are
        # the worked examples of the file layout.
        files = dict(corpus(INFLATE_CORPUS))
        pairs = [(name, data, files[name + ".srn"]) for name, data in corpus(ROUNDTRIP_CORPUS) if name + ".srn" in files]
        self.assertGreaterEqual(len(pairs), 6, "the worked examples are missing")
        for name, data, file in pairs:
            with self.subTest(name):
                self.assertEqual(sornel.compress(data), file)
                self.assertEqual(sornel.decompress(file), data)


class SameBytesAsTheProgram(unittest.TestCase):
    def setUp(self):
        self.program = Program(self)

    def check(self, name, data, mode):
        call = sornel.compress if mode == "c" else sornel.decompress
        expected = self.program.run(mode, data)
        with self.subTest(name=name, mode=mode):
            self.assertEqual(module_outcome(call, data), expected)
        return expected

    def test_every_saved_compressed_file(self):
        outcomes = [self.check(name, data, "i") for name, data in corpus(INFLATE_CORPUS)]
        # Both kinds are among them: files inflated and damaged files refused.
        self.assertIn((None, "not_valid"), outcomes)
        self.assertTrue(any(result is not None for result, _ in outcomes))

    def test_every_saved_input(self):
        for name, data in corpus(ROUNDTRIP_CORPUS):
            self.check(name, data, "c")

    def test_generated_inputs_both_ways(self):
        rng = random.Random(1616)
        rows = [
            ("the benchmark text", text()),
            ("1 KB of the text", text()[:1024]),
            ("a byte 0 in a text", text()[:500] + b"\x00" + text()[500:1000]),
            ("one byte 0", b"\x00"),
            ("random bytes 1 to 255", bytes(rng.randrange(1, 256) for _ in range(3000))),
            ("two values, skewed", bytes(rng.choice(b"aaaaaaab") for _ in range(5000))),
        ] + near_limit_inputs()
        for name, data in rows:
            file, _ = self.check(name, data, "c")
            if file is not None:
                self.check(name + ", inflated", file, "i")
                damaged = bytearray(file)
                damaged[len(damaged) // 2] ^= 0x5A
                self.check(name + ", damaged", bytes(damaged), "i")
                self.check(name + ", cut short", file[:-1], "i")


class RoundTrips(unittest.TestCase):
    def test_every_size_up_to_600(self):
        rng = random.Random(600)
        source = text()
        for size in range(601):
            start = rng.randrange(len(source) - size)
            for data in (source[start:start + size], bytes(rng.randrange(1, 256) for _ in range(size))):
                file = sornel.compress(data)
                self.assertLessEqual(len(file), sornel.compress_bound(size))
                self.assertEqual(sornel.decompress(file), data, "size %d" % size)

    def test_near_the_limit(self):
        for name, data in near_limit_inputs():
            with self.subTest(name):
                try:
                    file = sornel.compress(data)
                except sornel.SornelError as error:
                    self.assertEqual(error.status, "too_large")
                    self.assertTrue(len(data) > sornel.MAX_INPUT or len(set(data)) > 200, "refused: %s" % name)
                    continue
                self.assertEqual(sornel.decompress(file), data)


if __name__ == "__main__":
    unittest.main()
