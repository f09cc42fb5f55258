# SPDX-License-Identifier: BSD-2-Clause
"""Sornel: small texts compressed in memory, the files of the sornel program.

compress(data) gives the very file that `sornel c` writes for these bytes, and
decompress(file) the bytes that `sornel i` writes for that file. Inputs hold at
most MAX_INPUT (32767) bytes and no byte of value 0; a refused call raises
SornelError (a ValueError) whose attribute status names the reason, and
returns nothing partial.

    >>> import sornel
    >>> packed = sornel.compress(b"abracadabra")
    >>> sornel.decompress(packed)
    b'abracadabra'

compress_many(items, threads=N) and decompress_many(items, threads=N) code
many records in one call, on N threads of their own without the global
interpreter lock; a refused item raises SornelError whose attribute index is
its position.

The calls take any C-contiguous bytes-like object (bytes, bytearray,
memoryview, array, mmap): a bytes object is read where it lies, any other is
copied first, so that bytes changed meanwhile never give a broken file. From
2 KB on, a single call codes without the global interpreter lock, so threads
code such inputs in parallel; smaller ones keep the lock. Each thread keeps
one work memory (about 770 KB) from its first call until it ends.

Records under about 300 bytes come out larger than they went in.

The format has no magic number and no checksum: damage that keeps a file's
layout inflates to other bytes without an error.
"""

from ._sornel import (
    MAX_COMPRESSED,
    MAX_INPUT,
    SornelError,
    __version__,
    compress,
    compress_bound,
    compress_many,
    decompress,
    decompress_many,
    library_version,
)

__all__ = [
    "compress",
    "decompress",
    "compress_many",
    "decompress_many",
    "compress_bound",
    "SornelError",
    "MAX_INPUT",
    "MAX_COMPRESSED",
    "__version__",
    "library_version",
]
