// SPDX-License-Identifier: BSD-2-Clause
// Starting the built program for the tests, and reading the call log.
#include "program_run.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace sornel_test {

const char* sornelBinary() {
    const char* binary = std::getenv("SORNEL_BINARY");
    return binary != nullptr && *binary != '\0' ? binary : SORNEL_BINARY;
}

namespace {

constexpr int kOutputWaitMs = 10000;

// In the child, the descriptors that become 0, 1 and 3 (-1: leave 0 and 1,
// close 3). Each is first copied out of the way, so that no dup2 below
// closes one still to come (a pipe may well be descriptor 3 itself).
void placeDescriptors(int in, int out, int three, int errors) {
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    constexpr int kAside = 20;
    const int aside[3] = {in >= 0 ? fcntl(in, F_DUPFD, kAside) : -1, out >= 0 ? fcntl(out, F_DUPFD, kAside) : -1,
                          three >= 0 ? fcntl(three, F_DUPFD, kAside) : -1};
    const int target[3] = {STDIN_FILENO, STDOUT_FILENO, 3};
    for (int i = 0; i < 3; ++i) {
        if (aside[i] >= 0) {
            dup2(aside[i], target[i]);
            close(aside[i]);
        }
    }
    if (three < 0) close(3);
    close(9);
}

// The command line and the environment of a run, made before the fork: the
// child of a test that runs threads may not allocate.
struct Command {
    std::vector<std::string> words;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;

    Command(const char* mode, const RunOptions& options) : words(options.through) {
        words.push_back(options.program.empty() ? sornelBinary() : options.program);
        if (mode != nullptr) words.push_back(mode);
        // The test's environment, each NAME of the options' entries replaced.
        for (char** e = environ; !options.onlyGivenEnvironment && *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::size_t equals = entry.find('=');
            const std::string name = equals == std::string::npos ? entry : entry.substr(0, equals + 1);
            bool replaced = false;
            for (const std::string& own : options.environment) replaced = replaced || own.rfind(name, 0) == 0;
            if (!replaced) environment.push_back(entry);
        }
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// In the child: RunOptions::shielded, a mount namespace of its own with
// /dev bound read-only onto itself.
bool shieldByNamespace() {
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("/dev", "/dev", nullptr, MS_BIND, nullptr) == 0 &&
           mount("none", "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Whether a child can be shielded by a namespace, asked once of a child.
bool namespaceShieldWorks() {
    static const bool works = [] {
        const pid_t child = fork();
        if (child == 0) _exit(shieldByNamespace() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return works;
}

// In the child: the folder, the limit, then the command.
[[noreturn]] void execProgram(const Command& command, const RunOptions& options) {
    if (options.workdir != nullptr && chdir(options.workdir) != 0) _exit(127);
    if (options.fileSizeLimit >= 0) {
        const struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                     static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The program starts as a shell would start it, whatever the tests ignore.
    signal(SIGPIPE, SIG_DFL);
    if (options.prepare) options.prepare();
    if (options.shielded && !shieldByNamespace()) _exit(125);
    execve(command.argv[0], command.argv.data(), command.envp.data());
    _exit(127);
}

}  // namespace

Running::Running(const char* mode, const RunOptions& options) : terminal_(options.terminal) {
    const Command command(mode, options);
    // A program that ended early must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    if (options.captureErrors) {
        errors_ = memfd_create("sornel-errors", MFD_CLOEXEC);
        if (errors_ < 0) throw std::runtime_error("memfd_create failed");
    }
    if (terminal_) {
        struct termios raw = {};
        cfmakeraw(&raw);
        int master = -1;
        pid_ = forkpty(&master, nullptr, &raw, nullptr);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            placeDescriptors(-1, -1, options.three, errors_);
            execProgram(command, options);
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        typed_ = master;
        shown_ = master;
        return;
    }
    // Close-on-exec, so that no other program the test starts holds them.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if ((options.in < 0 && pipe2(in, O_CLOEXEC) != 0) || (options.out < 0 && pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        placeDescriptors(options.in >= 0 ? options.in : in[0], options.out >= 0 ? options.out : out[1], options.three,
                         errors_);
        execProgram(command, options);
    }
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    typed_ = in[1];
    shown_ = out[0];
}

Running::~Running() {
    if (errors_ >= 0) close(errors_);
    if (typed_ >= 0 && typed_ != shown_) close(typed_);
    if (shown_ >= 0) close(shown_);
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Running::type(const std::string& text) {
    std::size_t done = 0;
    while (typed_ >= 0 && done < text.size()) {
        const ssize_t n = write(typed_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool Running::readSome(int timeoutMs) {
    if (shown_ < 0) return false;
    struct pollfd p = {shown_, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(shown_, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    // The end of the program shows as the end of the pipe, or as EIO on the
    // terminal's master side.
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool Running::readUntil(const std::string& tail) {
    const auto endsWithTail = [&] {
        return output_.size() >= tail.size() && output_.compare(output_.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (!endsWithTail()) {
        if (!readSome(kOutputWaitMs)) return false;
    }
    return true;
}

RunResult Running::finish() {
    if (!terminal_ && typed_ >= 0) {
        close(typed_);
        typed_ = -1;
    }
    // A pipe ends when the program does; a terminal may be held open by what
    // the program left running on it, so it is read until it falls silent.
    while (readSome(terminal_ ? kOutputWaitMs : -1)) {
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string errors;
    if (errors_ >= 0) {
        char buf[4096];
        ssize_t n;
        off_t at = 0;
        while ((n = pread(errors_, buf, sizeof buf, at)) > 0) {
            errors.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }
    return {output_, status_, errors};
}

RunResult runSornel(const char* mode, const std::string& input, const RunOptions& options) {
    Running run(mode, options);
    run.type(input);
    return run.finish();
}

std::vector<std::string> asOrdinaryUser() {
    if (geteuid() != 0) return {};
    for (const char* tool : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (access(tool, X_OK) == 0) return {tool, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    for (const char* tool : {"/usr/sbin/runuser", "/sbin/runuser"}) {
        if (access(tool, X_OK) == 0) return {tool, "-u", "nobody", "--"};
    }
    return {"none"};
}

std::string programCopyIn(const ScratchDir& dir) {
    const std::string program = dir / "sornel";
    writeFile(program, readFile(sornelBinary()));
    if (chmod(program.c_str(), 0755) != 0 || chmod(dir.path().c_str(), 0755) != 0) return "";
    return program;
}

std::vector<std::string> callLogEnvironment(const std::string& log) {
    std::vector<std::string> environment = {std::string("LD_PRELOAD=") + SORNEL_CALL_LOG_LIBRARY,
                                            "SORNEL_CALL_LOG=" + log};
#ifdef SORNEL_SANITIZED
    // The sanitizer's runtime wants to be the first library loaded.
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    return environment;
}

std::vector<Call> readCallLog(const std::string& path) {
    std::vector<Call> calls;
    if (!fileExists(path)) return calls;
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Call call;
        std::string word;
        while (words >> word) call.push_back(word);
        if (!call.empty()) calls.push_back(call);
    }
    return calls;
}

std::string fileId(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "?";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void shieldSystemFiles(RunOptions& options, const ScratchDir& dir) {
    if (geteuid() != 0) return;
    if (namespaceShieldWorks()) {
        options.shielded = true;
        return;
    }
    // {"none"} where neither tool is here: the run fails, it never runs as root.
    options.through = asOrdinaryUser();
    options.program = programCopyIn(dir);
    chmod(dir.path().c_str(), 0777);
}

std::string systemLinks() {
    std::string state;
    for (const char* name : {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/fd"}) {
        char text[PATH_MAX] = {};
        struct stat st;
        state += name;
        if (readlink(name, text, sizeof text - 1) > 0) {
            state += std::string(" -> ") + text;
        } else if (lstat(name, &st) == 0) {
            state += " is no link, mode " + std::to_string(st.st_mode) + ", " + std::to_string(st.st_size) + " bytes";
        } else {
            state += " is missing";
        }
        state += "\n";
    }
    return state;
}

}  // namespace sornel_test
