// SPDX-License-Identifier: BSD-2-Clause
// The one way the tests start the built program: its standard streams on
// pipes, on a pseudo-terminal or on descriptors of the test's own, in a
// chosen folder, environment and file size limit, directly or through a
// command (another user's rights, a shell); and what the preloaded call log
// records of a run.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support.h"

namespace sornel_test {

// The program the tests run: SORNEL_BINARY from the environment where it is
// set (a copy of the program that another user can reach), else the one built
// beside the tests.
const char* sornelBinary();

struct RunResult {
    std::string out;  // everything written to standard output
    int status;       // exit status, or 128 + signal number
    std::string err = {};  // standard error, where RunOptions::captureErrors
};

struct RunOptions {
    const char* workdir = nullptr;  // the program's current folder
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes; -1 leaves it alone
    // NAME=value entries set in the program's environment.
    std::vector<std::string> environment = {};
    // The program's environment is `environment` alone, none of the test's.
    bool onlyGivenEnvironment = false;
    // Descriptors of the test's own that become the program's standard
    // input, standard output and descriptor 3. -1 gives a pipe from the test,
    // a pipe to it, and descriptor 3 closed. Descriptor 9 is always closed.
    int in = -1;
    int out = -1;
    int three = -1;
    // Standard input and output on a pseudo-terminal in raw mode instead (no
    // echo, no translation of line ends: its text is exactly what the program
    // wrote), with the program as its session's leader.
    bool terminal = false;
    // The program to run; empty: sornelBinary().
    std::string program = {};
    // The words of a command that runs the program, which it is given the
    // program's name and its argument behind: setpriv and its options, or
    // sh -c SCRIPT, to which they are $0 and $1.
    std::vector<std::string> through = {};
    // Runs in the child right before exec.
    std::function<void()> prepare = {};
    // Run in a mount namespace of its own whose /dev is read-only (exit 125
    // where none can be made): see shieldSystemFiles.
    bool shielded = false;
    // Standard error into RunResult::err, instead of the test's own.
    bool captureErrors = false;
};

// The program running, started with the one argument `mode` (nullptr: none).
// A program still running at destruction is killed.
class Running {
public:
    explicit Running(const char* mode, const RunOptions& options = {});
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }

    // Writes `text` to its standard input, the pipe or the terminal; a pipe
    // that the program does not read must hold it whole.
    void type(const std::string& text);

    // Reads its output until it ends with `tail`, the program ends, or ten
    // seconds pass without output. Returns whether `tail` was seen.
    bool readUntil(const std::string& tail);

    // What it has written so far to the pipe or the terminal.
    const std::string& output() const { return output_; }

    // Ends its standard input (a pipe's; a terminal stays open), reads its
    // output to the end and waits for it.
    RunResult finish();

private:
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int typed_ = -1;  // what it reads: the pipe's write end or the terminal
    int shown_ = -1;  // what it writes: the pipe's read end or the terminal
    int errors_ = -1;  // a file in memory that holds its standard error
    bool terminal_ = false;
    int status_ = -1;
    std::string output_;
};

// Runs the program with the one argument `mode` (nullptr: none) and `input`
// on standard input, standard output captured.
RunResult runSornel(const char* mode, const std::string& input, const RunOptions& options = {});

// --- another user's rights -------------------------------------------------------

// The words that run a command as an ordinary user: none when we are one; as
// root setpriv's or runuser's, as the user nobody; {"none"} when neither
// tool is here.
std::vector<std::string> asOrdinaryUser();

// A copy of the program in `dir`, which is opened for everyone to search: the
// ordinary user must reach the program, and may reach neither the build folder
// nor a scratch folder as it is made (mode 0700). Empty when it cannot be made.
std::string programCopyIn(const ScratchDir& dir);

// Keeps the system's files out of the reach of a run in `dir` that names
// /dev/stdout, /dev/fd/N or the like as its output: a slip in the walk over
// a name must fail the test, never replace a file of the system. Any user
// but root may not write /dev anyway. Root runs the program in a mount
// namespace of its own whose /dev is read-only, or, where none can be made,
// as the user nobody, with `dir` opened to everyone and a copy of the
// program in it.
void shieldSystemFiles(RunOptions& options, const ScratchDir& dir);

// The names of the system that a run's output may lead through
// (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd), each with what it is now:
// the text of its link, or what stands there instead. Compared before and
// after a test of such outputs.
std::string systemLinks();

// --- the call log ------------------------------------------------------------------

// One line of the call log, split at its blanks: the call, then its details.
using Call = std::vector<std::string>;

// The environment that preloads the call log into the program, its log in
// the file `log`.
std::vector<std::string> callLogEnvironment(const std::string& log);

// The calls in the log `path`; none when the log was never written.
std::vector<Call> readCallLog(const std::string& path);

// How the call log names a file: "device:inode"; "?" when there is none.
std::string fileId(const std::string& path);

// The index of the first call from `from` on for which `match` holds, or -1.
template <class Match>
long findCall(const std::vector<Call>& calls, std::size_t from, Match match) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (match(calls[i])) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace sornel_test
