# SPDX-License-Identifier: BSD-2-Clause
"""compress_many and decompress_many: the results of one call each, in
order, on any number of coder threads; the first refused item reported with
its position; every item let go of."""

import array
import mmap
import random
import sys
import unittest

import sornel
from sornel import _sornel
from module_support import INFLATE_CORPUS, ROUNDTRIP_CORPUS, corpus, text

THREADS = (1, 2, 4, 0)


def records(seed, count):
    """Short JSON-like records, texts of every size and a few of the corpus."""
    rng = random.Random(seed)
    source = text()
    result = [b'{"id": %d, "user": "u%05d", "ok": %s}' % (i, rng.randrange(10 ** 5), b"true" if i % 3 else b"false")
              for i in range(count)]
    for _ in range(count // 10):
        size = rng.randrange(0, sornel.MAX_INPUT if rng.random() < 0.1 else 3000)
        start = rng.randrange(max(1, len(source) - size))
        result.insert(rng.randrange(len(result) + 1), source[start:start + size])
    result.extend(data for _, data in corpus(ROUNDTRIP_CORPUS))
    result.append(b"")
    return result


def every_kind(items):
    """The items as bytes, bytearray, memoryview, array and mmap in turn."""
    kinds = []
    for i, data in enumerate(items):
        kind = i % 5
        if kind == 1:
            kinds.append(bytearray(data))
        elif kind == 2:
            kinds.append(memoryview(b"\x01" + data + b"\x01")[1:-1])
        elif kind == 3:
            kinds.append(array.array("B", data))
        elif kind == 4 and data:
            page = mmap.mmap(-1, len(data))
            page.write(data)
            kinds.append(page)
        else:
            kinds.append(data)
    return kinds


class SameAsOneCallEach(unittest.TestCase):
    def test_compress_many(self):
        items = records(1, 1500)
        expected = [sornel.compress(data) for data in items]
        for threads in THREADS:
            with self.subTest(threads=threads):
                got = sornel.compress_many(items, threads=threads)
                self.assertIs(type(got), list)
                self.assertEqual(len(got), len(expected))
                self.assertEqual(got, expected)
                self.assertTrue(all(type(file) is bytes for file in got))
        self.assertEqual(sornel.compress_many(every_kind(items), threads=3), expected)
        # Any iterable, read once.
        self.assertEqual(sornel.compress_many((data for data in items[:100]), threads=2), expected[:100])
        self.assertEqual(sornel.compress_many([]), [])
        self.assertEqual(sornel.compress_many([b"abc"], threads=8), [sornel.compress(b"abc")])

    def test_decompress_many(self):
        items = records(2, 1500)
        files = [sornel.compress(data) for data in items]
        # Sound files of the corpus, hand-made ones among them, inflate as
        # one call each inflates them.
        for _, file in corpus(INFLATE_CORPUS):
            try:
                items.append(sornel.decompress(file))
                files.append(file)
            except sornel.SornelError:
                pass
        for threads in THREADS:
            with self.subTest(threads=threads):
                self.assertEqual(sornel.decompress_many(files, threads=threads), items)
        self.assertEqual(sornel.decompress_many(every_kind(files), threads=3), items)
        self.assertEqual(sornel.decompress_many(iter(files[:10])), items[:10])
        self.assertEqual(sornel.decompress_many(()), [])

    def test_no_context_outlives_a_call(self):
        sornel.compress(b"this thread's own")
        before = _sornel._contexts_alive()
        files = sornel.compress_many(records(3, 400), threads=4)
        sornel.decompress_many(files, threads=4)
        self.assertEqual(_sornel._contexts_alive(), before)


class FailingBuffer:
    """An object whose exporter fails: from 3.12 on, a class gives its
    buffer through __buffer__."""

    def __buffer__(self, flags):
        raise KeyError("no buffer")


def failing_items():
    yield b"a"
    raise KeyError("no more")


class Refusals(unittest.TestCase):
    def test_the_first_refused_item_is_reported(self):
        good = records(4, 600)
        files = [sornel.compress(data) for data in good]
        abc = (INFLATE_CORPUS / "abc.srn").read_bytes()
        rows = [
            # (what, call, items, index, status)
            ("a byte 0 first", sornel.compress_many, [b"\x00"] + good, 0, "zero_byte"),
            ("a byte 0 last", sornel.compress_many, good + [b"a\x00"], len(good), "zero_byte"),
            ("the first of two refusals", sornel.compress_many,
             good[:300] + [b"x" * (sornel.MAX_INPUT + 1)] + good[300:] + [b"\x00"], 300, "too_large"),
            ("a copied item over the limit", sornel.compress_many,
             [b"a"] * 40 + [bytearray(sornel.MAX_INPUT + 1)], 40, "too_large"),
            ("a file cut short", sornel.decompress_many, files[:200] + [abc[:-1]] + files[200:], 200, "not_valid"),
            ("a symbol table cut short", sornel.decompress_many, files + [abc[:3]], len(files), "not_valid"),
            ("the first of two refusals", sornel.decompress_many,
             files[:100] + [abc + b"\x01"] + files[100:] + [b""], 100, "not_valid"),
            ("a copied item longer than any file", sornel.decompress_many,
             files[:5] + [bytearray(sornel.MAX_COMPRESSED + 2)], 5, "not_valid"),
        ]
        for what, call, items, index, status in rows:
            for threads in THREADS:
                with self.subTest(what, call=call.__name__, threads=threads):
                    with self.assertRaises(sornel.SornelError) as caught:
                        call(items, threads=threads)
                    self.assertEqual((caught.exception.index, caught.exception.status), (index, status))
                    self.assertIn(str(caught.exception), ("The input contains a byte of value 0 and cannot be "
                                                          "compressed.", "The input is too large to compress.",
                                                          "The input is not a valid compressed file."))

    def test_a_single_call_has_no_index(self):
        with self.assertRaises(sornel.SornelError) as caught:
            sornel.compress(b"\x00")
        self.assertIsNone(caught.exception.index)

    def test_wrong_arguments(self):
        rows = [
            ("an item that is not bytes-like", lambda: sornel.compress_many([b"a", "b"]), TypeError, "item 1"),
            ("a non-contiguous item", lambda: sornel.decompress_many([memoryview(b"aabb")[::2]]), TypeError, "item 0"),
            ("not iterable", lambda: sornel.compress_many(3), TypeError, ""),
            ("threads below 0", lambda: sornel.compress_many([], threads=-1), ValueError, "threads"),
            ("threads not an int", lambda: sornel.decompress_many([], threads=1.5), TypeError, ""),
            ("threads given by position", lambda: sornel.compress_many([], 2), TypeError, ""),
            ("an iterable that fails", lambda: sornel.compress_many(failing_items()), KeyError, "no more"),
        ]
        if sys.version_info >= (3, 12):
            rows.append(("an item whose exporter fails", lambda: sornel.compress_many([b"a", FailingBuffer()]),
                         KeyError, "no buffer"))
        for what, call, error, words in rows:
            with self.subTest(what), self.assertRaisesRegex(error, words):
                call()

    def test_every_item_is_let_go_of(self):
        # A bytearray cannot be resized while a call holds its bytes.
        for call, items in ((sornel.compress_many, [b"abc", b"a\x00c"]),
                            (sornel.decompress_many, [sornel.compress(b"abc"), b"no file"]),
                            (sornel.compress_many, [b"abc", "not bytes"])):
            held = [bytearray(data) if isinstance(data, bytes) else data for data in items]
            try:
                call(held, threads=2)
            except (sornel.SornelError, TypeError):
                pass
            for item in held:
                if isinstance(item, bytearray):
                    item.extend(b"more")


if __name__ == "__main__":
    unittest.main()
