# SPDX-License-Identifier: BSD-2-Clause
# Types of the compiled part of the sornel package, for type checkers.
from _typeshed import ReadableBuffer
from typing import Literal

MAX_INPUT: int
MAX_COMPRESSED: int
__version__: str
library_version: str

class SornelError(ValueError):
    status: Literal["zero_byte", "too_large", "not_valid"]

def compress(data: ReadableBuffer, /) -> bytes: ...
def decompress(data: ReadableBuffer, /) -> bytes: ...
def compress_bound(n: int, /) -> int: ...
def _contexts_alive() -> int: ...
