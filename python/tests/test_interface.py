# SPDX-License-Identifier: BSD-2-Clause
"""The module's names, the objects its calls take, and its refusals."""

import array
import ctypes
import inspect
import mmap
import pydoc
import unittest

import sornel
from module_support import check_package_under_test, INFLATE_CORPUS, text

ABC = b"abc"
ABC_FILE = (INFLATE_CORPUS / "abc.srn").read_bytes()


class Names(unittest.TestCase):
    def test_the_package_of_this_build(self):
        check_package_under_test(self)

    def test_every_name_documented(self):
        help_text = pydoc.render_doc(sornel, renderer=pydoc.plaintext)
        for name in sornel.__all__:
            self.assertTrue(hasattr(sornel, name), name)
            self.assertIn(name if name != "__version__" else "VERSION\n    " + sornel.__version__, help_text)
        for call in (sornel.compress, sornel.decompress, sornel.compress_bound, sornel.SornelError):
            self.assertGreater(len(call.__doc__), 100, call)
        self.assertIn("sornel c", sornel.__doc__)

    def test_signatures_take_one_positional_argument(self):
        self.assertEqual(str(inspect.signature(sornel.compress)), "(data, /)")
        self.assertEqual(str(inspect.signature(sornel.decompress)), "(data, /)")
        self.assertEqual(str(inspect.signature(sornel.compress_bound)), "(n, /)")
        with self.assertRaises(TypeError):
            sornel.compress(data=ABC)
        with self.assertRaises(TypeError):
            sornel.compress(ABC, ABC)

    def test_versions(self):
        self.assertRegex(sornel.__version__, r"^\d+\.\d+\.\d+$")
        # The coder is linked in: the library is the package's own release.
        self.assertEqual(sornel.library_version, sornel.__version__)

    def test_limits(self):
        self.assertEqual(sornel.MAX_INPUT, 32767)
        self.assertEqual(sornel.MAX_COMPRESSED, 2 + 3 * 255 + 6 + 2 * 32767)

    def test_compress_bound(self):
        self.assertEqual(sornel.compress_bound(0), 10)
        self.assertEqual(sornel.compress_bound(sornel.MAX_INPUT), sornel.MAX_COMPRESSED)
        self.assertEqual(sornel.compress_bound(sornel.MAX_INPUT + 1), 0)
        for size in (1, 2, 254, 255, 256, 1000, 8000, 17000):
            with self.subTest(size=size):
                every_value = bytes(1 + i % 255 for i in range(size))
                self.assertLessEqual(len(sornel.compress(every_value)), sornel.compress_bound(size))
        for wrong, error in ((-1, ValueError), (1.0, TypeError), ("1", TypeError), (None, TypeError),
                             (2 ** 100, OverflowError)):
            with self.subTest(wrong=wrong), self.assertRaises(error):
                sornel.compress_bound(wrong)


class BytesLike(unittest.TestCase):
    """Every C-contiguous bytes-like object is read as its bytes; nothing
    else is taken, as zlib takes nothing else."""

    def check_every_kind(self, raw, call):
        expected = call(raw)
        page = mmap.mmap(-1, max(len(raw), 1))
        page.write(raw)
        kinds = [
            ("bytes", raw),
            ("bytearray", bytearray(raw)),
            ("memoryview", memoryview(raw)),
            ("contiguous slice", memoryview(b"\x01" + raw + b"\x01")[1:-1]),
            ("array of bytes", array.array("B", raw)),
            ("ctypes array", (ctypes.c_char * len(raw)).from_buffer_copy(raw)),
        ]
        if len(raw) % 4 == 0:
            kinds.append(("array of ints", array.array("i", raw)))  # bytes in their order, not items
            kinds.append(("cast memoryview", memoryview(raw).cast("I")))
        if len(raw) > 0:
            kinds.append(("mmap", page if len(raw) == len(page) else memoryview(page)[: len(raw)]))
        for name, data in kinds:
            with self.subTest(kind=name):
                self.assertEqual(call(data), expected)
        del kinds
        page.close()  # fails while any call still holds the page

    def test_compress_takes_every_kind(self):
        self.check_every_kind(text()[:1000], sornel.compress)
        self.check_every_kind(b"", sornel.compress)

    def test_decompress_takes_every_kind(self):
        self.check_every_kind(ABC_FILE, sornel.decompress)
        self.check_every_kind((INFLATE_CORPUS / "zeros_inside.srn").read_bytes(), sornel.decompress)  # 20 bytes

    def test_refuses_what_is_not_bytes_like(self):
        not_bytes = [
            ("str", "abc"),
            ("int", 3),
            ("list", [97, 98, 99]),
            ("None", None),
            ("non-contiguous memoryview", memoryview(b"aabbcc")[::2]),
        ]
        for call in (sornel.compress, sornel.decompress):
            for name, data in not_bytes:
                with self.subTest(call=call.__name__, kind=name):
                    with self.assertRaisesRegex(TypeError, "bytes-like"):
                        call(data)

    def test_refused_and_done_calls_let_go_of_a_bytearray(self):
        # A bytearray cannot be resized while a call holds its bytes.
        for call, data in ((sornel.compress, b"abc"), (sornel.compress, b"a\x00c"), (sornel.decompress, ABC_FILE),
                           (sornel.decompress, b"no file")):
            with self.subTest(call=call.__name__, data=data):
                held = bytearray(data)
                try:
                    call(held)
                except sornel.SornelError:
                    pass
                held.extend(b"more")
                self.assertEqual(bytes(held), data + b"more")


class Refusals(unittest.TestCase):
    TEXTS = {
        "zero_byte": "The input contains a byte of value 0 and cannot be compressed.",
        "too_large": "The input is too large to compress.",
        "not_valid": "The input is not a valid compressed file.",
    }

    def test_each_refusal_names_its_status(self):
        # The C tests' input whose codes need more packed bytes than the limit.
        many_values = b"".join(bytes([v]) * (120 + v % 18) for v in range(1, 256))
        rows = [
            # (what, call, input, status)
            ("a byte 0 first", sornel.compress, b"\x00abc", "zero_byte"),
            ("a byte 0 last", sornel.compress, b"abc\x00", "zero_byte"),
            ("only bytes 0", sornel.compress, bytes(100), "zero_byte"),
            ("one byte over the limit", sornel.compress, b"a" * (sornel.MAX_INPUT + 1), "too_large"),
            ("over the limit with a byte 0", sornel.compress, b"\x00" * (sornel.MAX_INPUT + 1), "too_large"),
            ("codes that do not fit", sornel.compress, many_values, "too_large"),
            ("empty", sornel.decompress, b"", "not_valid"),
            ("one byte short", sornel.decompress, ABC_FILE[:-1], "not_valid"),
            ("one byte more", sornel.decompress, ABC_FILE + b"\x88", "not_valid"),
            ("two files joined", sornel.decompress, ABC_FILE + ABC_FILE, "not_valid"),
            ("a text", sornel.decompress, text()[:1000], "not_valid"),
            ("larger than any file", sornel.decompress, b"\x01" * (sornel.MAX_COMPRESSED + 1), "not_valid"),
        ]
        for what, call, data, status in rows:
            with self.subTest(what):
                with self.assertRaises(sornel.SornelError) as caught:
                    call(data)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(str(caught.exception), self.TEXTS[status])
                self.assertIsInstance(caught.exception, ValueError)

    def test_error_class(self):
        self.assertTrue(issubclass(sornel.SornelError, ValueError))
        self.assertEqual(sornel.SornelError.__module__, "sornel")
        self.assertEqual(sornel.SornelError.__name__, "SornelError")


class SmallestCases(unittest.TestCase):
    def test_empty_input_gives_ten_bytes(self):
        empty = sornel.compress(b"")
        self.assertEqual(len(empty), 10)
        self.assertEqual(sornel.decompress(empty), b"")

    def test_results_are_new_bytes(self):
        first = sornel.compress(ABC)
        self.assertIs(type(first), bytes)
        self.assertEqual(first, ABC_FILE)
        self.assertIs(type(sornel.decompress(bytearray(first))), bytes)


if __name__ == "__main__":
    unittest.main()
