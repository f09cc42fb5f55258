// The compression pass: the encoding read, the compressed file and the
// compression figure.
#include <cstdio>
#include <cstring>

#include "../console.h"
#include "../data.h"

void Data::storeData() {
    // The encoding read. A pipe or a device gives its bytes only once,
    // opening a FIFO again would wait for a writer that never comes, and one
    // of our descriptors stands behind the bytes already read: of such an
    // input the bytes of the counting read are encoded.
    if (!readsOnce(inputfile)) {
        unsigned char in[kMaxBytes + 1];
        if (!openInput(inputfile)) handleError(inputfile);
        const int size = readAll(in, kMaxBytes + 1);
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
    if (!writeOutput(compfile, file, filesize)) refuse(compfile, kCannotBeWritten);

    writeText("Done\n\n");
    // 100 * compsize needs more than 16 bits. An empty input has no ratio.
    const long quotient = origsize == 0 ? 100 : 100L * compsize / origsize;
    char line[64];
    std::snprintf(line, sizeof line, "Compression : %ld%%\n", 100 - quotient);
    writeText(line);
}
