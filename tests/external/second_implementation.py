# SPDX-License-Identifier: BSD-2-Clause
"""A second writer and reader of the compressed format, written from
doc/format.md alone, held to the library on many inputs: every file it
writes must be the library's byte for byte, and every file, sound or damaged,
must be accepted by both with the same bytes or refused by both.

It also checks the document's worked examples: each `input "TEXT"` line of a
text block and the `file` hex bytes after it, on that line and the indented
lines that follow.

Usage: second_implementation.py LIBSORNEL_SO FORMAT_MD [ROUNDS]
"""
import ctypes
import random
import struct
import sys

MAX_INPUT = 32767


class Refused(Exception):
    """The input or the file is refused."""


def single(x):
    """x rounded to the nearest single-precision value."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def assign_codes(probs):
    """The codes of the rows of a table in order of falling probability, as
    (value, length) pairs, the first bit the highest of value."""
    n = len(probs)
    codes = [[0, 0] for _ in range(n)]
    groups = [(0, n)] if n > 1 else []
    threshold = 0.5
    while groups:
        next_groups = []
        for a, b in groups:
            total, j = 0.0, a
            while total < threshold and j < b:
                total = single(total + probs[j])
                j += 1
            if j == b:  # reached only with the last row, or not at all
                next_groups.append((a, b))
                continue
            for r in range(a, b):
                codes[r][0] = codes[r][0] * 2 + (0 if r < j else 1)
                codes[r][1] += 1
            for part in ((a, j), (j, b)):
                if part[1] - part[0] > 1:
                    next_groups.append(part)
        groups = next_groups
        threshold /= 2
    # The codes dealt again to the rows by rising length, stably.
    return sorted(codes, key=lambda code: code[1])


def table_of(counts_by_symbol):
    """Rows (symbol, count) by falling count, ties by rising byte value,
    with the codes of the rows."""
    rows = sorted(counts_by_symbol.items(), key=lambda row: (-row[1], row[0]))
    total = sum(count for _, count in rows)
    probs = [single(count / total) for _, count in rows]
    return rows, assign_codes(probs)


def compress(data):
    if len(data) > MAX_INPUT:
        raise Refused("too large")
    if 0 in data:
        raise Refused("zero byte")
    counts = {}
    for byte in data:
        counts[byte] = counts.get(byte, 0) + 1
    rows, codes = table_of(counts)
    code_of = {symbol: codes[r] for r, (symbol, _) in enumerate(rows)}
    bits = "".join(format(code_of[byte][0], "0%db" % code_of[byte][1]) if code_of[byte][1] else "" for byte in data)
    last, lastbits = divmod(len(bits), 8)
    if last > MAX_INPUT - 1:
        raise Refused("too large")
    bits += "0" * (8 - lastbits)
    stream = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    zeros = [i for i, byte in enumerate(stream) if byte == 0]
    out = struct.pack("<h", len(rows)) + bytes(symbol for symbol, _ in rows)
    out += b"".join(struct.pack("<h", count) for _, count in rows)
    out += struct.pack("<hhh", last, lastbits, len(zeros))
    previous = -1
    for index in zeros:
        out += struct.pack("<h", index - previous)
        previous = index
    return out + bytes(byte for byte in stream if byte != 0)


def inflate(file):
    at = 0

    def field(size):
        nonlocal at
        if len(file) - at < size:
            raise Refused("short")
        at += size
        return file[at - size:at]

    def int16():
        return struct.unpack("<h", field(2))[0]

    n = int16()
    if not 0 <= n <= 255:
        raise Refused("symbol count")
    symbols = list(field(n))
    counts = [struct.unpack("<h", field(2))[0] for _ in range(n)]
    if 0 in symbols or len(set(symbols)) != n:
        raise Refused("symbols")
    if any(count < 1 for count in counts) or sum(counts) > MAX_INPUT:
        raise Refused("counts")
    last, lastbits, zeros = int16(), int16(), int16()
    if not 0 <= last <= MAX_INPUT - 1 or not 0 <= lastbits <= 7 or not 0 <= zeros <= last + 1:
        raise Refused("stream fields")
    gaps = [int16() for _ in range(zeros)]
    payload = field(last + 1 - zeros)
    if at != len(file) or 0 in payload:
        raise Refused("payload")
    positions, position = set(), 0
    for gap in gaps:
        position += gap
        if gap < 1 or position > last + 1:
            raise Refused("gaps")
        positions.add(position)
    rest = iter(payload)
    stream = bytes(0 if p in positions else next(rest) for p in range(1, last + 2))
    if stream[last] & (0xFF >> lastbits):
        raise Refused("padding")
    bits = "".join(format(byte, "08b") for byte in stream)[:8 * last + lastbits]

    # A table out of order is put in order by falling count, stably.
    rows = sorted(zip(symbols, counts), key=lambda row: -row[1])
    if n <= 1:
        if bits:
            raise Refused("bits without a code")
        return bytes([rows[0][0]]) * rows[0][1] if n else b""
    total = sum(counts)
    codes = assign_codes([single(count / total) for _, count in rows])
    symbol_of = {format(value, "0%db" % length): rows[r][0] for r, (value, length) in enumerate(codes)}
    out, code = bytearray(), ""
    for bit in bits:
        code += bit
        if code in symbol_of:
            out.append(symbol_of[code])
            code = ""
            if len(out) > total:
                raise Refused("more codes than counts")
    if code:
        raise Refused("the bits end inside a code")
    for symbol, count in rows:
        if out.count(symbol) > count:
            raise Refused("a symbol more often than its count")
    return bytes(out)


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.sornel_create.restype = ctypes.c_void_p
        for name in ("sornel_compress", "sornel_inflate"):
            getattr(self.lib, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                                ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        self.ctx = self.lib.sornel_create()
        self.out = ctypes.create_string_buffer(70000)

    def call(self, name, data):
        size = ctypes.c_size_t(0)
        status = getattr(self.lib, name)(self.ctx, bytes(data), len(data), self.out, len(self.out), ctypes.byref(size))
        return None if status != 0 else self.out.raw[:size.value]


def outcome(function, data):
    try:
        return function(data)
    except Refused:
        return None


def inputs(rng, rounds):
    """Texts, skewed and flat tables, short records, every byte value."""
    text = open(__file__, "rb").read().replace(b"\0", b"")
    yield b""
    yield b"abc"
    yield bytes(range(1, 256))
    yield b"ABRACADABRA"
    yield b"a" * 32767
    for _ in range(rounds):
        kind = rng.randrange(4)
        size = rng.choice([1, 2, 3, 5, 10, 40, 100, 300, 1000, 5000, 32767])
        if kind == 0:
            start = rng.randrange(len(text))
            yield text[start:start + size]
        elif kind == 1:
            symbols = rng.sample(range(1, 256), rng.randint(1, 255))
            yield bytes(rng.choice(symbols) for _ in range(size))
        elif kind == 2:
            weights = [rng.random() ** 8 for _ in range(255)]
            yield bytes(rng.choices(range(1, 256), weights, k=size))
        else:
            ratio = rng.uniform(0.3, 0.95)
            symbols = rng.randint(2, 40)
            weights = [ratio ** i for i in range(symbols)]
            yield bytes(rng.choices(range(1, symbols + 1), weights, k=size))


def damaged(rng, file):
    """The file with a few bits changed, cut short, lengthened, a count one
    more or one less, or its table's rows out of order."""
    file = bytearray(file)
    n = struct.unpack("<h", file[:2])[0]
    kind = rng.randrange(5)
    if kind == 0 and file:
        for _ in range(rng.randint(1, 3)):
            file[rng.randrange(len(file))] ^= 1 << rng.randrange(8)
    elif kind == 1 and file:
        del file[rng.randrange(len(file)):]
    elif kind == 2:
        file.append(rng.randrange(256))
    elif kind == 3 and n >= 1:
        at = 2 + n + 2 * rng.randrange(n)
        count = struct.unpack("<h", file[at:at + 2])[0] + rng.choice((-1, 1))
        file[at:at + 2] = struct.pack("<h", max(-32768, min(32767, count)))
    else:
        if n >= 2:
            i, j = rng.sample(range(n), 2)
            for base, width in ((2, 1), (2 + n, 2)):
                a, b = base + i * width, base + j * width
                file[a:a + width], file[b:b + width] = file[b:b + width], file[a:a + width]
    return bytes(file)


def worked_examples(document):
    """The (input, file) pairs of the document's examples."""
    examples, lines = [], open(document, encoding="utf-8").read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith('input "'):
            text = line[len('input "'):-1].encode("ascii")
            assert lines[i + 1].startswith("file "), lines[i + 1]
            hexes = lines[i + 1][len("file "):].split()
            for more in lines[i + 2:]:
                if not more.startswith(" "):
                    break
                hexes += more.split()
            examples.append((text, bytes(int(h, 16) for h in hexes)))
    return examples


def main():
    library = Library(sys.argv[1])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    examples = worked_examples(sys.argv[2])
    if not examples:
        sys.exit("no worked example found in " + sys.argv[2])
    for text, file in examples:
        for name, written in (("the library", library.call("sornel_compress", text)), ("ours", compress(text))):
            if written != file:
                sys.exit("the example of %r is not the file %s writes: %r" % (text, name, written))
        if inflate(file) != text or library.call("sornel_inflate", file) != text:
            sys.exit("the example file of %r does not inflate to it" % text)
    rng = random.Random(29)
    compared = refused = 0
    for data in inputs(rng, rounds):
        ours, theirs = outcome(compress, data), library.call("sornel_compress", data)
        if ours != theirs:
            sys.exit("the files of %r differ:\n ours   %r\n theirs %r" % (data[:60], ours, theirs))
        if ours is None:
            refused += 1
            continue
        assert inflate(ours) == data
        for _ in range(5):
            file = damaged(rng, ours)
            ours_back, theirs_back = outcome(inflate, file), library.call("sornel_inflate", file)
            if ours_back != theirs_back:
                sys.exit("the two readers disagree on %r: ours %r, theirs %r"
                         % (file[:80], ours_back and ours_back[:40], theirs_back and theirs_back[:40]))
            compared += 1
    print("%d worked examples hold; " % len(examples), end="")
    print("%d inputs written alike (%d refused by both), %d damaged files read alike" % (rounds + 5, refused, compared))


if __name__ == "__main__":
    main()
