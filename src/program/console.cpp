// SPDX-License-Identifier: BSD-2-Clause
// The console dialogue: every text the program writes, the two file-name
// prompts and the one way a run ends in failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "data.h"
#include "files.h"

namespace sornel {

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

// Standard input is read with read(2), never through a buffered stream that
// reads ahead: the data of /dev/stdin may follow the names on the same pipe,
// and every byte behind the blank that ends a name must stay for it.
constexpr int kNameBlock = 4096;

// What NameInput::next gives when reading failed.
constexpr int kReadFailed = -2;

// Once the input has ended it stays ended, as a terminal's end-of-file does
// for the name still to come.
bool inputended = false;

// The bytes of one word. A regular file is read a block at a time and its
// offset put back behind the last byte taken; anything else (a pipe, a
// terminal) gives one byte a read.
class NameInput {
public:
    NameInput() {
        struct stat st;
        blocksize = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? kNameBlock : 1;
    }
    NameInput(const NameInput&) = delete;
    NameInput& operator=(const NameInput&) = delete;

    // The next byte, EOF at the end of the input, or kReadFailed (errno
    // telling why) when reading failed: then the word read so far is not
    // complete, and must not be taken as a name.
    int next() {
        if (at == got) {
            if (inputended) return EOF;
            const ssize_t n = readBlock();
            if (n < 0) return kReadFailed;
            if (n == 0) {
                inputended = true;
                return EOF;
            }
            got = static_cast<int>(n);
            at = 0;
        }
        return block[at++];
    }

    // Gives the bytes read beyond the last one taken back to the file.
    void giveBack() {
        if (got > at) lseek(STDIN_FILENO, -static_cast<off_t>(got - at), SEEK_CUR);
        at = got = 0;
    }

private:
    // Reads the next block. An interrupted read is read again, and one that
    // would block (a standard input that its parent set non-blocking, as
    // event loops do) waits until there is more: either is no end of input.
    ssize_t readBlock() {
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, block, static_cast<std::size_t>(blocksize));
            if (n >= 0 || errno == EINTR) {
                if (n >= 0) return n;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
            if (poll(&waiting, 1, -1) < 0 && errno != EINTR) return -1;
        }
    }

    // The block lives beside the program's other buffers, not on the stack,
    // which must hold a run of a small limit; one NameInput reads at a time.
    static unsigned char block[kNameBlock];
    int blocksize;
    int got = 0;
    int at = 0;
};

unsigned char NameInput::block[kNameBlock];

// The texts not yet written to standard output. They are written with
// write(2) at a prompt, before anything else goes to the terminal or to
// standard output, and at the end: the texts of a run take one write or a
// few, with no stream of the C library.
char shown[4096];
std::size_t pending = 0;

// Writes `size` bytes of `text` to standard output or standard error (`fd`)
// as writeAll does. A failure drops them, as a stream would: the run goes on,
// and a closed pipe's signal ends it as it would any program.
void writeTo(int fd, const char* text, std::size_t size) { writeAll(fd, text, size); }

void writeOut(const char* text, std::size_t size) { writeTo(STDOUT_FILENO, text, size); }

// The system's reason for the failure that the next refusal reports.
int failure = 0;
// A temporary file left behind, and why it could not be removed.
const char* leftover = nullptr;
int lefterror = 0;

// The byte that ended the latest word read: a blank, the byte where reading
// stopped inside a refused word, or EOF.
int wordend = EOF;

// On a terminal, what is left of the line the names were typed on is read
// and dropped: left unread it would reach the shell as a command once the
// program ends. Only what the terminal already holds is read, up to the
// line's end: a line handed over by Ctrl-D, or a terminal in raw mode, may
// have no end yet, and no more typing is waited for. A pipe or a file keeps
// every byte behind the names.
void dropRestOfTypedLine() {
    if (wordend == '\n' || wordend == EOF || isatty(STDIN_FILENO) != 1) return;
    NameInput input;
    int c = 0;
    struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
    // A read that fails here drops nothing more: the names are complete, and
    // a terminal that fails its reads (hung up, or read from the background)
    // may still show bytes to read, which would be asked for again for ever.
    while (c != '\n' && c != EOF && c != kReadFailed && poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0) {
        c = input.next();
    }
    wordend = c == kReadFailed ? EOF : c;
}

// Writes "sornel: NAME: REASON" and a line end on standard error in one
// write, REASON the system's text for `error`. The line is put together
// beside the program's other buffers, off the stack; a name too long for it
// is cut short.
void writeReason(const char* name, int error) {
    static char line[2 * (kMaxNameLength + 1) + 256];
    std::size_t used = 0;
    const auto add = [&](const char* text) {
        for (; *text != '\0' && used < sizeof line - 1; ++text) line[used++] = *text;
    };
    add("sornel: ");
    add(name);
    add(": ");
    add(std::strerror(error));
    line[used++] = '\n';
    writeTo(STDERR_FILENO, line, used);
}

// Writes the line of the noted failure, if any, on standard error:
// "sornel: ", the name `about`, ": " and the system's text for it. On a
// terminal it starts on a line of its own, as the sentence before it on
// standard output has no line end.
void writeFailure(const char* about) {
    if (failure == 0 && lefterror == 0) return;
    flushText();
    if (isatty(STDERR_FILENO) == 1) writeTo(STDERR_FILENO, "\n", 1);
    if (failure != 0) writeReason(about, failure);
    if (lefterror != 0) writeReason(leftover, lefterror);
    failure = 0;
    lefterror = 0;
}

// Ends the run at a name: `text` on standard output, then the noted failure
// of reading `about` (nullptr: none) on standard error.
[[noreturn]] void refuseName(const char* text, const char* about = nullptr) {
    dropRestOfTypedLine();
    writeText(text);
    if (about != nullptr) writeFailure(about);
    endProgram(1);
}

// Reads one white-space delimited word from standard input into `name`, and
// with it the blank that ends it, nothing further. The end of input before a
// word gives the empty name; a word longer than kMaxNameLength, or one that
// holds a byte of value 0 (which would cut it short to another name), ends
// the program before any file is opened.
void readWord(char* name) {
    flushText();  // the prompt must be visible while we wait
    NameInput input;
    int c = input.next();
    while (c != EOF && isBlank(c)) c = input.next();
    int used = 0;
    while (c != EOF && c != kReadFailed && !isBlank(c)) {
        wordend = c;
        if (used == kMaxNameLength) refuseName("\nFile name is too long. Aborting program.");
        if (c == 0) refuseName("\nFile name contains a byte of value 0. Aborting program.");
        name[used++] = static_cast<char>(c);
        c = input.next();
    }
    if (c == kReadFailed) {
        // The name may be cut short anywhere: no file is opened by it.
        wordend = EOF;
        noteFailure(errno);
        refuseName("\nFile name cannot be read. Aborting program.", "standard input");
    }
    name[used] = '\0';
    wordend = c;
    input.giveBack();
}

}  // namespace

void writeText(const char* text) {
    const std::size_t size = std::strlen(text);
    if (size > sizeof shown - pending) flushText();
    if (size > sizeof shown) {
        writeOut(text, size);
    } else {
        std::memcpy(shown + pending, text, size);
        pending += size;
    }
    if (outputIsTerminal()) flushText();
}

void flushText() {
    writeOut(shown, pending);
    pending = 0;
}

void clearScreen() {
    // On a terminal: home the cursor and blank the screen. Redirected output
    // gets nothing, so it holds exactly the program's texts.
    if (outputIsTerminal()) writeText("\033[H\033[2J");
}

void endProgram(int status) {
    flushText();
    std::exit(status);
}

void endForLackOfMemory() {
    writeText("\nNot enough memory. Aborting program.");
    endProgram(1);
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
    dropRestOfTypedLine();
}

void Data::handleError(char* a) {
    refuse(a, kNotFound);
}

void noteFailure(int error) { failure = error; }

void noteLeftover(const char* path, int error) {
    leftover = path;
    lefterror = error;
}

void Data::refuse(const char* name, const char* reason) {
    writeText("\nFile ");
    writeText(name);
    writeText(reason);
    writeFailure(name);
    endProgram(1);
}

}  // namespace sornel
