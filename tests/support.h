// Helpers shared by the tests: scratch folders, whole files, and runs of the
// built program with names on standard input.
#pragma once

#include <string>
#include <sys/resource.h>
#include <vector>

namespace sornel_test {

// Bytes as a string, from a list of values: bytes({0x03, 0x00, 0x61}).
std::string bytes(std::initializer_list<int> values);

// The smallest sound run: the text abc and the 18-byte file it compresses to
// (codes a 1, b 00, c 01; one payload byte 88).
inline const std::string kAbc = "abc";
inline const std::string kAbcFile = bytes({0x03, 0x00, 0x61, 0x62, 0x63, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x88});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);  // asks stat, never opens

// The names of the temporary files (".sornel." and six characters) left in
// the folder `dir`.
std::vector<std::string> leftovers(const std::string& dir);

// A fresh empty folder, removed with everything in it at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// In a child just forked: the read end of `in` becomes standard input, the
// write end of `out` standard output, and all four ends are closed.
void usePipesAsStandardStreams(const int in[2], const int out[2]);

struct RunResult {
    std::string out;  // everything written to standard output
    int status;       // exit status, or 128 + signal number
};

struct RunOptions {
    const char* workdir = nullptr;  // the program's current folder
    long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes; -1 leaves it alone
    // NAME=value entries set in the program's environment.
    std::vector<std::string> environment = {};
};

// The program the tests run: SORNEL_BINARY from the environment where it is
// set (a copy of the program that another user can reach), else the one built
// beside the tests.
const char* sornelBinary();

// Runs the built program with the one argument `mode` (nullptr: none) and
// `input` on standard input, standard output captured.
RunResult runSornel(const char* mode, const std::string& input, const RunOptions& options = {});

}  // namespace sornel_test
