// SPDX-License-Identifier: BSD-2-Clause
// The entry: one argument chooses compression or inflation.
#include "console.h"
#include "data.h"

using sornel::clearScreen;
using sornel::writeText;

namespace {

// True when `arg` is the one letter `upper`, in either case.
bool isMode(const char* arg, char upper) {
    const char c = arg[0];
    return (c == upper || c == upper - 'A' + 'a') && arg[1] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    sornel::Data D;
    clearScreen();
    writeText("Sornel v1.0\n");
    writeText("===========\n\n");
    const char* mode = argc > 1 ? argv[1] : "";
    if (isMode(mode, 'C')) {
        D.readFileName(1);
        D.getProbs();
        D.sortProbs();
        D.genCodes();
        D.storeData();
    } else if (isMode(mode, 'I')) {
        D.readFileName(0);
        D.inflate();
    } else {
        writeText("Usage : sornel c|i\n");
        writeText("        'c' is used for compression\n");
        writeText("        'i' is used for inflation\n");
    }
    return 0;
}
