// SPDX-License-Identifier: BSD-2-Clause
// The console: every text goes to standard output, shown at once on a
// terminal, and the one way the program ends.
#pragma once

namespace sornel {

// Writes `text` to standard output; on a terminal it is shown at once,
// elsewhere it may wait for flushText.
void writeText(const char* text);

// Writes the texts that wait to standard output.
void flushText();

// Clears the screen when standard output is a terminal; writes nothing
// otherwise.
void clearScreen();

// Notes the system's reason (an errno value) for the failure that the next
// refusal reports; 0 for none. The refusal then writes, besides its sentence
// on standard output, the line "sornel: NAME: " and the reason's text on
// standard error.
void noteFailure(int error);

// Notes the temporary file `path` that the failed run leaves behind, since
// it could not be removed for the reason `error`: the refusal says so on
// standard error, in a line of the same form.
void noteLeftover(const char* path, int error);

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
