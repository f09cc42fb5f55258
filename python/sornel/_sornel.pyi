# SPDX-License-Identifier: BSD-2-Clause
# Types of the compiled part of the sornel package, for type checkers.
from _typeshed import ReadableBuffer
from typing import Iterable, List, Literal, Optional

MAX_INPUT: int
MAX_COMPRESSED: int
__version__: str
library_version: str

class SornelError(ValueError):
    status: Literal["zero_byte", "too_large", "not_valid"]
    index: Optional[int]

def compress(data: ReadableBuffer, /) -> bytes: ...
def decompress(data: ReadableBuffer, /) -> bytes: ...
def compress_many(items: Iterable[ReadableBuffer], /, *, threads: int = 1) -> List[bytes]: ...
def decompress_many(items: Iterable[ReadableBuffer], /, *, threads: int = 1) -> List[bytes]: ...
def compress_bound(n: int, /) -> int: ...
def _contexts_alive() -> int: ...
