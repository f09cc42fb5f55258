// SPDX-License-Identifier: BSD-2-Clause
// The record's passes over files: the counting read and the encoding read of
// a compression with the compressed file and the compression figure, and the
// read and the write of an inflation. The coding itself is the coder's, in
// memory.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "data.h"
#include "files.h"

namespace sornel {

namespace {

// Opens the input `name` into `d.ptr`, or refuses it.
void openOrRefuse(Data& d, char* name) {
    const InputOpen opened = openInput(name, d.ptr);
    if (opened == InputOpen::notFound) d.handleError(name);
    if (opened == InputOpen::cannotBeRead) d.refuse(name, kCannotBeRead);
}

}  // namespace

void Data::getProbs() {
    openOrRefuse(*this, inputfile);
    writeText("\nCompressing...");

    // One byte more than fits, to tell a file that is too large.
    const int size = readAll(ptr, origdata, kMaxBytes + 1);
    if (size < 0) refuse(inputfile, kCannotBeRead);
    if (size > kMaxBytes) refuse(inputfile, kTooLarge);
    // The table has no room for byte value 0: encoding would silently stop
    // at the first one. The counting finds them, so no pass of its own looks.
    if (countSymbols(origdata, size) != 0) refuse(inputfile, kZeroByte);
}

void Data::storeData() {
    // The encoding read. A pipe or a device gives its bytes only once,
    // opening a FIFO again would wait for a writer that never comes, and one
    // of our descriptors stands behind the bytes already read: of such an
    // input the bytes of the counting read are encoded.
    if (!readsOnce(inputfile)) {
        unsigned char in[kMaxBytes + 1];
        openOrRefuse(*this, inputfile);
        const int size = readAll(ptr, in, kMaxBytes + 1);
        if (size < 0) refuse(inputfile, kCannotBeRead);
        // Other bytes than the counting read saw: the file changed in
        // between, and the counts would not describe what is encoded.
        if (size != origsize || std::memcmp(in, origdata, static_cast<std::size_t>(size)) != 0) {
            refuse(inputfile, kCannotBeRead);
        }
    }

    // The bytes of the counting read, the same as those of the encoding read.
    unsigned char file[kMaxCompressedSize];
    int filesize = 0;
    if (compressBytes(origdata, origsize, file, &filesize) == Outcome::tooLarge) refuse(inputfile, kTooLarge);
    if (!writeOutput(compfile, file, filesize, ptr)) refuse(compfile, kCannotBeWritten);

    writeText("Done\n\n");
    // 100 * compsize needs more than 16 bits. An empty input has no ratio.
    const long quotient = origsize == 0 ? 100 : 100L * compsize / origsize;
    char line[64];
    std::snprintf(line, sizeof line, "Compression : %ld%%\n", 100 - quotient);
    writeText(line);
}

void Data::inflate() {
    openOrRefuse(*this, compfile);
    writeText("\nInflating...\n");
    // One byte more than the largest file the layout allows, to tell a file
    // that is longer; bytes beyond that are never read.
    unsigned char file[kMaxCompressedSize + 1];
    const int filesize = readAll(ptr, file, kMaxCompressedSize + 1);
    if (filesize < 0) refuse(compfile, kCannotBeRead);

    unsigned char out[kMaxBytes];
    int outsize = 0;
    if (inflateBytes(file, filesize, out, &outsize) != Outcome::done) refuse(compfile, kNotValid);
    if (!writeOutput(inflafile, out, outsize, ptr)) refuse(inflafile, kCannotBeWritten);
}

}  // namespace sornel
