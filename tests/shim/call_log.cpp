// SPDX-License-Identifier: BSD-2-Clause
// The call log of the tests that watch the program's calls (durability, links,
// signals, attributes): a library preloaded into the program
// that writes a line for every call creating, writing, syncing, linking,
// renaming, removing or closing a file, changing its owner or listing or
// setting its attributes, and can raise a signal inside one of them or right
// after an open, make one fail, or play another user who swaps a folder for a
// link, or renames a file over another, once it has been looked at.
//
// SORNEL_CALL_LOG names the log (appended to). SORNEL_CALL_RAISE, "fsync 1 15"
// say, raises signal 15 in the first call of fsync, before it runs;
// SORNEL_CALL_FAIL, "fsync 2 5" say, makes the second fsync fail with errno 5
// (of fsync, fsetxattr, flistxattr, listxattr, fchown, open, openat, renameat,
// unlinkat, linkat, access and read, the program's reads of its standard
// input), and
// "read -3 5" the third read and every one after it; several are separated
// by commas. Each line
// is a call name and its details, files given as device:inode and their kind,
// so that a test can follow one file whatever descriptors it is reached by.
// SORNEL_CALL_SWAP, "sub shared/sub shared/moved ../secret" say, renames
// shared/sub to shared/moved and puts in its place a link, owned by the user
// 65534, that reads ../secret, right after the first look at a name whose
// last part is "sub" (stat, lstat or fstatat); the names of the folders are
// relative to the program's current folder. SORNEL_CALL_RENAME, "out moved
// out" say, plays another user who renames moved over out right after the
// first look at a name whose last part is "out". SORNEL_CALL_RAISE_AFTER,
// "create 1 15" say, raises signal 15 right after the first open that created
// a file has returned ("open" and "openat" count every open).
// The program writes its files with write(); where a stream is written
// instead, whose own writes do not pass through the exported write(), a
// stream's fwrite counts as a write, and so do fflush and fclose while the
// stream holds bytes not yet handed to the kernel.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t kLineCapacity = 512;

// Appends one line to the log, written with the system call itself so that
// the log never shows up in its own records.
void logLine(const char* format, ...) {
    const char* name = std::getenv("SORNEL_CALL_LOG");
    if (name == nullptr) return;
    char line[kLineCapacity];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t length = static_cast<std::size_t>(n) < sizeof line - 1 ? static_cast<std::size_t>(n) : sizeof line - 2;
    line[length++] = '\n';
    const int saved = errno;
    const long fd = syscall(SYS_openat, AT_FDCWD, name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, length);
        syscall(SYS_close, fd);
    }
    errno = saved;
}

// The file behind `fd` as "device:inode kind", or "- none" when there is none.
void describe(int fd, char* text, std::size_t capacity) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::snprintf(text, capacity, "- none");
        return;
    }
    const char* kind = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "dir" : S_ISFIFO(st.st_mode) ? "fifo" : "other";
    std::snprintf(text, capacity, "%llu:%llu %s", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), kind);
}

constexpr std::size_t kFileTextCapacity = 64;

// Raises the chosen signal when this is the chosen call of `call`.
void maybeRaise(const char* call) {
    static int seen = 0;
    const char* raise = std::getenv("SORNEL_CALL_RAISE");
    if (raise == nullptr) return;
    char name[32];
    int nth = 0;
    int sig = 0;
    if (std::sscanf(raise, "%31s %d %d", name, &nth, &sig) != 3 || std::strcmp(name, call) != 0) return;
    if (++seen != nth) return;
    logLine("raise %d in %s", sig, call);
    std::raise(sig);
}

// Whether this is the call of `call` that SORNEL_CALL_FAIL, "fsync 2 5" say,
// chooses to fail (the second fsync, with errno 5) without running it; a
// negative count, "read -3 5", fails the third call and all later ones.
// Several choices are separated by commas: "rename 1 5,unlink 1 1".
bool failsHere(const char* call) {
    constexpr int kChoices = 4;
    static int seen[kChoices] = {};
    const char* fail = std::getenv("SORNEL_CALL_FAIL");
    for (int choice = 0; fail != nullptr && choice < kChoices; ++choice) {
        char name[32];
        int nth = 0;
        int error = 0;
        if (std::sscanf(fail, "%31s %d %d", name, &nth, &error) == 3 && std::strcmp(name, call) == 0 &&
            (nth > 0 ? ++seen[choice] == nth : ++seen[choice] >= -nth)) {
            logLine("fail %s with %d", call, error);
            errno = error;
            return true;
        }
        fail = std::strchr(fail, ',');
        if (fail != nullptr) ++fail;
    }
    return false;
}

// Plays the other user of SORNEL_CALL_SWAP after a look at `path`.
void maybeSwap(const char* path) {
    static bool done = false;
    const char* swap = std::getenv("SORNEL_CALL_SWAP");
    if (swap == nullptr || done) return;
    char part[256];
    char folder[256];
    char moved[256];
    char text[256];
    if (std::sscanf(swap, "%255s %255s %255s %255s", part, folder, moved, text) != 4) return;
    const std::size_t length = std::strlen(path);
    const std::size_t partlength = std::strlen(part);
    if (length < partlength || std::strcmp(path + length - partlength, part) != 0) return;
    if (length > partlength && path[length - partlength - 1] != '/') return;
    done = true;
    const int saved = errno;
    const long renamed = syscall(SYS_renameat, AT_FDCWD, folder, AT_FDCWD, moved);
    const long linked = syscall(SYS_symlinkat, text, AT_FDCWD, folder);
    syscall(SYS_fchownat, AT_FDCWD, folder, 65534, 65534, AT_SYMLINK_NOFOLLOW);
    logLine("swap %ld %ld %s", renamed, linked, folder);
    errno = saved;
}

// Plays the other user of SORNEL_CALL_RENAME after a look at `path`.
void maybeRename(const char* path) {
    static bool done = false;
    const char* rename = std::getenv("SORNEL_CALL_RENAME");
    if (rename == nullptr || done) return;
    char part[256];
    char to[256];
    char from[256];
    if (std::sscanf(rename, "%255s %255s %255s", part, from, to) != 3) return;
    const std::size_t length = std::strlen(path);
    const std::size_t partlength = std::strlen(part);
    if (length < partlength || std::strcmp(path + length - partlength, part) != 0) return;
    if (length > partlength && path[length - partlength - 1] != '/') return;
    done = true;
    const int saved = errno;
    const long renamed = syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
    logLine("renamed %ld %s %s", renamed, from, to);
    errno = saved;
}

// Raises the chosen signal of SORNEL_CALL_RAISE_AFTER when the open that has
// just returned `fd` is the chosen one of `call`; "create" counts the opens
// that created a file, named (O_CREAT) or not (O_TMPFILE).
void maybeRaiseAfter(const char* call, int fd, int flags) {
    static int seen = 0;
    const char* raise = std::getenv("SORNEL_CALL_RAISE_AFTER");
    if (raise == nullptr || fd < 0) return;
    char name[32];
    int nth = 0;
    int sig = 0;
    if (std::sscanf(raise, "%31s %d %d", name, &nth, &sig) != 3) return;
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const bool created = std::strcmp(name, "create") == 0 && creates;
    if (!created && std::strcmp(name, call) != 0) return;
    if (++seen != nth) return;
    logLine("raise %d after %s", sig, call);
    std::raise(sig);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int logOpen(const char* call, int fd, const char* path, int flags, mode_t mode) {
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("%s %d %s flags=%o mode=%o %s", call, fd, file, static_cast<unsigned>(flags), static_cast<unsigned>(mode), path);
    errno = saved;
    return fd;
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void logWrite(int fd, std::size_t count) {
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("write %s %zu", file, count);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybeRaise("open");
    const int fd = failsHere("open") ? -1 : next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    logOpen("open", fd, path, flags, mode);
    maybeRaiseAfter("open", fd, flags);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybeRaise("open");
    const int fd = failsHere("open") ? -1 : next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
    logOpen("open", fd, path, flags, mode);
    maybeRaiseAfter("open", fd, flags);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybeRaise("openat");
    const int fd = failsHere("openat") ? -1
                                       : next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
    logOpen("openat", fd, path, flags, mode);
    maybeRaiseAfter("openat", fd, flags);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    maybeRaise("openat");
    const int fd = failsHere("openat") ? -1
                                       : next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode);
    logOpen("openat", fd, path, flags, mode);
    maybeRaiseAfter("openat", fd, flags);
    return fd;
}

// The program's own reads of its standard input can be failed; the reads
// of its input files pass through here too and are left alone.
ssize_t read(int fd, void* data, size_t count) {
    if (fd == STDIN_FILENO && failsHere("read")) return -1;
    return next<ssize_t (*)(int, void*, size_t)>("read")(fd, data, count);
}

int fchown(int fd, uid_t owner, gid_t group) {
    const int result = failsHere("fchown") ? -1 : next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("fchown %d %s %u %u", result, file, static_cast<unsigned>(owner), static_cast<unsigned>(group));
    errno = saved;
    return result;
}

int access(const char* path, int mode) {
    const int result = failsHere("access") ? -1 : next<int (*)(const char*, int)>("access")(path, mode);
    const int saved = errno;
    logLine("access %d %s", result, path);
    errno = saved;
    return result;
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
    maybeRaise("linkat");
    const int result = failsHere("linkat")
                           ? -1
                           : next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromdir, from, todir, to, flags);
    logLine("link %d %s %s", result, *from == '\0' ? "-" : from, to);
    return result;
}

// The writes of files count, not those of the program's texts to standard
// output or standard error.
ssize_t write(int fd, const void* data, size_t count) {
    if (fd > STDERR_FILENO) {
        maybeRaise("write");
        logWrite(fd, count);
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    maybeRaise("fwrite");
    const int fd = fileno(stream);
    if (fd > STDERR_FILENO) logWrite(fd, size * count);
    return next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite")(data, size, count, stream);
}

int fflush(FILE* stream) {
    maybeRaise("fflush");
    if (stream != nullptr && fileno(stream) > STDERR_FILENO && __fpending(stream) > 0) {
        logWrite(fileno(stream), __fpending(stream));
    }
    return next<int (*)(FILE*)>("fflush")(stream);
}

int fclose(FILE* stream) {
    maybeRaise("fclose");
    const int fd = fileno(stream);
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    if (fd > STDERR_FILENO && __fpending(stream) > 0) logWrite(fd, __fpending(stream));
    const int result = next<int (*)(FILE*)>("fclose")(stream);
    if (fd > STDERR_FILENO) logLine("close %s", file);
    return result;
}

int fsync(int fd) {
    maybeRaise("fsync");
    const int result = failsHere("fsync") ? -1 : next<int (*)(int)>("fsync")(fd);
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("fsync %d %s", result, file);
    errno = saved;
    return result;
}

int fdatasync(int fd) {
    maybeRaise("fdatasync");
    const int result = next<int (*)(int)>("fdatasync")(fd);
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("fdatasync %d %s", result, file);
    errno = saved;
    return result;
}

int close(int fd) {
    maybeRaise("close");
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    const int result = next<int (*)(int)>("close")(fd);
    if (fd > STDERR_FILENO) logLine("close %s", file);
    return result;
}

int rename(const char* from, const char* to) {
    maybeRaise("rename");
    const int result = next<int (*)(const char*, const char*)>("rename")(from, to);
    logLine("rename %d %s %s", result, from, to);
    return result;
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
    maybeRaise("rename");
    const int result = failsHere("rename")
                           ? -1
                           : next<int (*)(int, const char*, int, const char*)>("renameat")(fromdir, from, todir, to);
    logLine("rename %d %s %s", result, from, to);
    return result;
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    maybeRaise("rename");
    const int result =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromdir, from, todir, to, flags);
    logLine("rename %d %s %s", result, from, to);
    return result;
}

int stat(const char* path, struct stat* st) {
    const int result = next<int (*)(const char*, struct stat*)>("stat")(path, st);
    logLine("stat %d %s", result, path);
    maybeSwap(path);
    maybeRename(path);
    return result;
}

int lstat(const char* path, struct stat* st) {
    const int result = next<int (*)(const char*, struct stat*)>("lstat")(path, st);
    logLine("lstat %d %s", result, path);
    maybeSwap(path);
    maybeRename(path);
    return result;
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    const int result = next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
    logLine("fstatat %d flags=%o %s", result, static_cast<unsigned>(flags), path);
    maybeSwap(path);
    maybeRename(path);
    return result;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    maybeRaise("fsetxattr");
    const int result = failsHere("fsetxattr") ? -1
                                              : next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(
                                                    fd, name, value, size, flags);
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("fsetxattr %d %s %s", result, file, name);
    errno = saved;
    return result;
}

ssize_t flistxattr(int fd, char* list, size_t size) {
    const ssize_t result = failsHere("flistxattr") ? -1 : next<ssize_t (*)(int, char*, size_t)>("flistxattr")(fd, list, size);
    const int saved = errno;
    char file[kFileTextCapacity];
    describe(fd, file, sizeof file);
    logLine("flistxattr %zd %s", result, file);
    errno = saved;
    return result;
}

ssize_t listxattr(const char* path, char* list, size_t size) {
    const ssize_t result =
        failsHere("listxattr") ? -1 : next<ssize_t (*)(const char*, char*, size_t)>("listxattr")(path, list, size);
    const int saved = errno;
    logLine("listxattr %zd %s", result, path);
    errno = saved;
    return result;
}

int unlink(const char* path) {
    maybeRaise("unlink");
    const int result = next<int (*)(const char*)>("unlink")(path);
    logLine("unlink %d %s", result, path);
    return result;
}

int unlinkat(int dir, const char* path, int flags) {
    maybeRaise("unlink");
    const int result = failsHere("unlink") ? -1 : next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
    logLine("unlink %d %s", result, path);
    return result;
}

}  // extern "C"
