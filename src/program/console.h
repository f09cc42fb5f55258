// SPDX-License-Identifier: BSD-2-Clause
// The console: every text goes to standard output, shown at once on a
// terminal, and the one way the program ends.
#pragma once

namespace sornel {

// Writes `text` to standard output; on a terminal it is shown at once.
void writeText(const char* text);

// Clears the screen when standard output is a terminal; writes nothing
// otherwise.
void clearScreen();

// Flushes standard output and ends the program with `status`.
[[noreturn]] void endProgram(int status);

// Ends the run, with status 1, when memory for the record or a pass's work
// cannot be had: a line break and "Not enough memory. Aborting program."
[[noreturn]] void endForLackOfMemory();

// The reasons of the refusals, each behind "\nFile " and the name.
extern const char kNotFound[];
extern const char kCannotBeRead[];
extern const char kCannotBeWritten[];
extern const char kNotValid[];
extern const char kTooLarge[];
extern const char kZeroByte[];

}  // namespace sornel
