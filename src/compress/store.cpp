// The compression pass: the encoding read, the compressed file and the
// compression figure.
#include <cstdio>

#include "../data.h"

void Data::storeData() {
    ptr = std::fopen(inputfile, "rb");
    if (ptr == nullptr) handleError(inputfile);
    unsigned char in[kMaxBytes + 1];
    const int size = readAll(in, kMaxBytes + 1);
    if (size < 0) refuse(inputfile, kCannotBeRead);

    unsigned char file[kMaxCompressedSize];
    int filesize = 0;
    // The counting read saw other bytes: the file changed in between.
    const Outcome outcome = size > kMaxBytes ? Outcome::changed : compressBytes(in, size, file, &filesize);
    if (outcome == Outcome::tooLarge) refuse(inputfile, kTooLarge);
    if (outcome != Outcome::done) refuse(inputfile, kCannotBeRead);
    if (!writeOutput(compfile, file, filesize)) refuse(compfile, kCannotBeWritten);

    writeText("Done\n\n");
    // 100 * compsize needs more than 16 bits. An empty input has no ratio.
    const long quotient = origsize == 0 ? 100 : 100L * compsize / origsize;
    char line[64];
    std::snprintf(line, sizeof line, "Compression : %ld%%\n", 100 - quotient);
    writeText(line);
}
