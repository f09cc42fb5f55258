// SPDX-License-Identifier: BSD-2-Clause
// The record's passes over files: the counting read and the encoding read of
// a compression with the compressed file and the compression figure, and the
// read and the write of an inflation. The coding itself is the coder's, in
// memory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compress/compress_work.h"
#include "console.h"
#include "data.h"
#include "decimal.h"
#include "files.h"
#include "inflate/inflate_work.h"

namespace sornel {

namespace {

// The work memory of each pass lives on the heap, taken once at the start of
// the pass: together with the record it is up to three quarters of a
// megabyte, which would not fit a small stack (ulimit -s 64), and on the
// heap a lack of memory is an answer to give, where on the stack it is a
// crash without a word.
struct CompressionMemory {
    unsigned char in[kMaxBytes + 1];  // the encoding read
    unsigned char file[kMaxCompressedSize];
    CompressWork work;
};

struct InflationMemory {
    // One byte more than the largest file the layout allows, to tell a file
    // that is longer; bytes beyond that are never read.
    unsigned char file[kMaxCompressedSize + 1];
    unsigned char out[kMaxBytes];
    InflateWork work;
};

// The block of the pass under way. A refusal ends the program from inside
// the pass, by exit, which runs no destructor: held here, the block is still
// in use for a leak checker then, not lost.
void* passblock = nullptr;

// A block of memory for a `Memory`, all zero, freed at the end of the pass;
// or the run ends with the message that memory is short, before anything is
// written. A block this large is fresh pages from the system, which come
// zeroed, so calloc clears nothing itself.
template <class Memory>
class PassMemory {
public:
    PassMemory() {
        passblock = std::calloc(1, sizeof(Memory));
        if (passblock == nullptr) endForLackOfMemory();
        memory = new (passblock) Memory;
    }
    ~PassMemory() {
        std::free(passblock);
        passblock = nullptr;
    }
    PassMemory(const PassMemory&) = delete;
    PassMemory& operator=(const PassMemory&) = delete;
    Memory* operator->() const { return memory; }

private:
    Memory* memory;
};

// The descriptor of the input being read, -1 when none is open.
int input = -1;

// Opens the input `name` into `input`, or refuses it with the system's
// reason; `again` as for openInput. False when an input opened `again`
// gives its bytes only once and is not opened.
bool openOrRefuse(Data& d, char* name, bool again = false) {
    const InputOpen opened = openInput(name, input, again);
    if (opened == InputOpen::givesOnce) return false;
    if (opened != InputOpen::opened) noteFailure(errno);
    if (opened == InputOpen::notFound) d.handleError(name);
    if (opened == InputOpen::cannotBeRead) d.refuse(name, kCannotBeRead);
    return true;
}

// Refuses the input `name`, whose reading failed (errno telling why).
[[noreturn]] void refuseForReading(Data& d, const char* name) {
    noteFailure(errno);
    d.refuse(name, kCannotBeRead);
}

}  // namespace

void Data::getProbs() {
    openOrRefuse(*this, inputfile);
    writeText("\nCompressing...");

    // One byte more than fits, to tell a file that is too large.
    const int size = readAll(input, origdata, kMaxBytes + 1);
    if (size < 0) refuseForReading(*this, inputfile);
    if (size > kMaxBytes) refuse(inputfile, kTooLarge);
    // The table has no room for byte value 0: encoding would silently stop
    // at the first one. The counting finds them, so no pass of its own looks.
    if (countSymbols(origdata, size) != 0) refuse(inputfile, kZeroByte);
}

void Data::storeData() {
    const PassMemory<CompressionMemory> memory;
    // The encoding read. A pipe or a device gives its bytes only once,
    // opening a FIFO again would wait for a writer that never comes, and one
    // of our descriptors stands behind the bytes already read: of such an
    // input the bytes of the counting read are encoded.
    if (openOrRefuse(*this, inputfile, true)) {
        const int size = readAll(input, memory->in, kMaxBytes + 1);
        if (size < 0) refuseForReading(*this, inputfile);
        // Other bytes than the counting read saw: the file changed in
        // between, and the counts would not describe what is encoded.
        if (size != origsize || std::memcmp(memory->in, origdata, static_cast<std::size_t>(size)) != 0) {
            refuse(inputfile, kCannotBeRead);
        }
    }

    // The bytes of the counting read, the same as those of the encoding read.
    int filesize = 0;
    if (compressBytes(origdata, origsize, memory->file, kMaxCompressedSize, &filesize, memory->work) ==
        Outcome::tooLarge) {
        refuse(inputfile, kTooLarge);
    }
    if (!writeOutput(compfile, memory->file, filesize)) refuse(compfile, kCannotBeWritten);

    writeText("Done\n\n");
    // 100 * compsize needs more than 16 bits. An empty input has no ratio.
    const long quotient = origsize == 0 ? 100 : 100L * compsize / origsize;
    char line[64];
    char* const end = putTextAndDecimal(line, "Compression : ", 100 - quotient);
    std::memcpy(end, "%\n", sizeof "%\n");
    writeText(line);
}

void Data::inflate() {
    openOrRefuse(*this, compfile);
    writeText("\nInflating...\n");
    const PassMemory<InflationMemory> memory;
    memory->work.hitsclear = true;
    const int filesize = readAll(input, memory->file, kMaxCompressedSize + 1);
    if (filesize < 0) refuseForReading(*this, compfile);

    int outsize = 0;
    if (inflateBytes(memory->file, filesize, memory->out, kMaxBytes, &outsize, memory->work) != Outcome::done) {
        refuse(compfile, kNotValid);
    }
    if (!writeOutput(inflafile, memory->out, outsize)) refuse(inflafile, kCannotBeWritten);
}

}  // namespace sornel
