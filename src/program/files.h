// SPDX-License-Identifier: BSD-2-Clause
// The program's file access: inputs opened and read whole, and outputs that
// replace a file only once the new content is safely on disk. Both are read
// and written through descriptors, with no stream of the C library.
#pragma once

#include <cstddef>

namespace sornel {

// How the opening of an input ended.
enum class InputOpen {
    opened,
    notFound,      // no such file, no right to reach it, or a name the walk refuses
    cannotBeRead,  // a folder, or no descriptor or memory to open it with
    givesOnce,     // opened `again`, an input that gives its bytes only once
};

// Opens the input `name` for reading into the descriptor `input`, where the
// walk over its parts arrives (names.h); `input` is -1 unless it is opened. A name that
// leads to one of the program's own descriptors (/dev/stdin, /dev/fd/N) is
// read from that descriptor where it stands; any other name is opened anew,
// relative to the folder the walk holds. Where it is not opened for a
// failure, errno tells why.
//
// `again` opens an input that has been read once already: one that gives
// its bytes only once (a pipe, a device, a FIFO, one of the program's own
// descriptors) is not opened (givesOnce), since a FIFO opened again would
// wait for a writer that never comes and our descriptor stands behind the
// bytes already read. The walk that tells it is the one that opens the
// file; a name the walk refuses is refused as the first opening would be.
InputOpen openInput(const char* name, int& input, bool again = false);

// Reads up to `capacity` bytes of the file open in the descriptor `input`
// into `buf` with read(2), never through a stream that would take a buffer
// of its own, closes it and sets `input` to -1. Returns the number of bytes read, or -1 when
// reading failed, errno telling why.
int readAll(int& input, unsigned char* buf, int capacity);

// Writes all `size` bytes of `data` to the descriptor `fd` with write(2),
// which needs no stream and no buffer of its own: a short write goes on with
// the rest, an interrupted one is written again, and one that would block (a
// pipe of ours that its parent set non-blocking, as event loops do, whose
// reader is behind) waits for room. False, errno telling why, when a write
// fails.
bool writeAll(int fd, const void* data, std::size_t size);

// Replaces the file `name` by the `size` bytes of `data` so that a failure at
// any moment leaves the old file as it was. A device, a FIFO or one of the
// program's own descriptors is written into instead. Returns false on
// failure, having noted the system's reason, if a call of the system failed,
// for the refusal (console.h noteFailure).
bool writeOutput(const char* name, const unsigned char* data, int size);

}  // namespace sornel
