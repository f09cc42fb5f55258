// SPDX-License-Identifier: BSD-2-Clause
// The entry: one argument chooses compression or inflation.
#include <cstdlib>
#include <new>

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
    // The record (about 180 KB) lives on the heap, not on the stack: a small
    // stack (ulimit -s 64) must hold the run, and where memory is short the
    // run ends with a message instead of a crash. malloc rather than new,
    // so that the program needs nothing but the C library. A run that ends
    // from inside a pass, by exit, leaves it to the system to free.
    void* const block = std::malloc(sizeof(sornel::Data));
    if (block == nullptr) sornel::endForLackOfMemory();
    sornel::Data& D = *new (block) sornel::Data;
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
    std::free(block);
    return 0;
}
