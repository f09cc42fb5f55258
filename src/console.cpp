// The console dialogue: every text the program writes, the two file-name
// prompts and the one way a run ends in failure.
#include <cstdlib>
#include <unistd.h>

#include "console.h"
#include "data.h"

const char kNotFound[] = " not found! Aborting program.";
const char kCannotBeRead[] = " cannot be read. Aborting program.";
const char kCannotBeWritten[] = " cannot be written. Aborting program.";
const char kNotValid[] = " is not a valid compressed file. Aborting program.";
const char kTooLarge[] = " is too large to compress. Aborting program.";
const char kZeroByte[] = " contains a byte of value 0 and cannot be compressed. Aborting program.";

namespace {

// Asked once, on the first text. A plain variable rather than a function-local
// static: the program has one thread, and the guard of a local static is the
// one thing that would tie the program to the shared C++ runtime.
int terminal = -1;  // -1 unknown, then 0 or 1

bool outputIsTerminal() {
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
    return terminal == 1;
}

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one white-space delimited word from standard input into `name`.
// The end of input before a word gives the empty name; a word longer than
// kMaxNameLength ends the program before any file is opened.
void readWord(char* name) {
    std::fflush(stdout);  // the prompt must be visible while we wait
    name[0] = '\0';
    if (std::feof(stdin)) return;
    int c = getc_unlocked(stdin);
    while (c != EOF && isBlank(c)) c = getc_unlocked(stdin);
    int used = 0;
    while (c != EOF && !isBlank(c)) {
        if (used == kMaxNameLength) {
            writeText("\nFile name is too long. Aborting program.");
            endProgram(1);
        }
        name[used++] = static_cast<char>(c);
        c = getc_unlocked(stdin);
    }
    name[used] = '\0';
    // The blank that ends the word stays unread for the next word.
    if (c != EOF) ungetc(c, stdin);
}

}  // namespace

void writeText(const char* text) {
    std::fputs(text, stdout);
    if (outputIsTerminal()) std::fflush(stdout);
}

void clearScreen() {
    // On a terminal: home the cursor and blank the screen. Redirected output
    // gets nothing, so it holds exactly the program's texts.
    if (outputIsTerminal()) writeText("\033[H\033[2J");
}

void endProgram(int status) {
    std::fflush(stdout);
    std::exit(status);
}

void Data::readFileName(int ch) {
    if (ch == 1) {
        writeText("Enter name of file to be compressed : ");
        readWord(inputfile);
        writeText("Enter name of compressed file : ");
        readWord(compfile);
    } else {
        writeText("Enter name of file to be inflated : ");
        readWord(compfile);
        writeText("Enter name of inflated file : ");
        readWord(inflafile);
    }
}

void Data::handleError(char* a) {
    refuse(a, kNotFound);
}

void Data::refuse(const char* name, const char* reason) {
    writeText("\nFile ");
    writeText(name);
    writeText(reason);
    endProgram(1);
}
