// Whole-file reads, and writes that replace a file only once the new content
// is safely on disk.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "files.h"

int readAll(std::FILE*& ptr, unsigned char* buf, int capacity) {
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(capacity), ptr);
    const bool failed = std::ferror(ptr) != 0;
    std::fclose(ptr);
    ptr = nullptr;
    return failed ? -1 : static_cast<int>(got);
}

namespace {

constexpr std::size_t kPathCapacity = 2 * PATH_MAX;
constexpr int kMaxLinkHops = 40;
constexpr char kTempPrefix[] = ".sornel.";
constexpr int kTempRandomChars = 6;
constexpr int kTempAttempts = 100;
#if defined(O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// The temporary file being written, for the signal handler to remove. It is
// named relative to its open folder: a target name of the longest length
// with a short last part would make the temporary file's full path too long.
int tempfolder = -1;
char tempname[sizeof kTempPrefix + kTempRandomChars];
volatile std::sig_atomic_t tempexists = 0;

// Every signal whose default ends the program and that a user or a limit
// sends (a timeout, a CPU limit, kill -USR1): each removes the temporary
// file first. Those of a fault (SIGSEGV, SIGBUS) are not caught.
constexpr int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

extern "C" void removeTempAndDie(int sig) {
    if (tempexists) unlinkat(tempfolder, tempname, 0);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// While it lives, a fatal signal removes the temporary file first, and writes
// past a file size limit or into a closed pipe fail instead of killing us.
// A fatal signal that the caller ignores (under nohup, or in a background job)
// stays ignored: the run goes on and writes its output.
class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action = {};
        action.sa_handler = removeTempAndDie;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kCleanupCount; ++i) {
            sigaction(kCleanupSignals[i], nullptr, &saved[i]);
            installed[i] = (saved[i].sa_flags & SA_SIGINFO) != 0 || saved[i].sa_handler != SIG_IGN;
            if (installed[i]) sigaction(kCleanupSignals[i], &action, nullptr);
        }
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &savedfsize);
        sigaction(SIGPIPE, &ignore, &savedpipe);
    }
    ~SignalGuard() {
        for (int i = 0; i < kCleanupCount; ++i) {
            if (installed[i]) sigaction(kCleanupSignals[i], &saved[i], nullptr);
        }
        sigaction(SIGXFSZ, &savedfsize, nullptr);
        sigaction(SIGPIPE, &savedpipe, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr int kCleanupCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];
    struct sigaction saved[kCleanupCount];
    bool installed[kCleanupCount];
    struct sigaction savedfsize;
    struct sigaction savedpipe;
};

// Whether a name with the status `planted`, lying in the open folder
// `folder`, may be used: a link followed, an existing file or FIFO written
// into or replaced. In a sticky folder that everyone may write to (such as
// /tmp) any user can plant a link to a file of ours, or a FIFO or file that
// would take our bytes and keep them theirs, so there a name is used only
// when it belongs to us or to the folder's owner. The kernel has these rules
// too (protected_symlinks, protected_fifos, protected_regular), but only
// where the system turns them on, and only for the links it follows and the
// files it creates itself; this program does both by itself, so it applies
// them.
bool mayFollow(int folder, const struct stat& planted) {
    struct stat holder;
    if (fstat(folder, &holder) != 0) return false;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((holder.st_mode & kShared) != kShared) return true;
    return planted.st_uid == geteuid() || planted.st_uid == holder.st_uid;
}

// Syncs the descriptor `fd` to the disk. A kind of file that cannot be synced
// (EINVAL: a pipe, a terminal) has nothing to keep; any other failure is one.
bool syncToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

bool isProcFolder(int folder) {
#if defined(__linux__)
    struct statfs fs;
    return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

// Whether the open folder `folder` is the one that lists our own descriptors.
// Only asked of a folder on procfs: the names below are the kernel's.
bool isOwnDescriptorFolder(int folder) {
    struct stat here;
    if (fstat(folder, &here) != 0) return false;
    static const char* const kOurs[] = {"/proc/self/fd", "/proc/thread-self/fd"};
    for (const char* ours : kOurs) {
        struct stat st;
        if (stat(ours, &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino) return true;
    }
    return false;
}

// The descriptor number that `part` spells, or -1.
int descriptorNumber(const char* part) {
    constexpr int kMaxDigits = 9;
    int n = 0;
    int digits = 0;
    for (; part[digits] != '\0'; ++digits) {
        if (part[digits] < '0' || part[digits] > '9' || digits == kMaxDigits) return -1;
        n = n * 10 + (part[digits] - '0');
    }
    return digits == 0 ? -1 : n;
}

// Where a name leads: the open folder that holds its last part and that
// part's name in it, or one of our own descriptors.
struct Place {
    int folder = -1;             // open for search only
    char base[NAME_MAX + 1] = {};
    bool exists = false;         // the last part was there; `st` is its status
    struct stat st = {};
    int own = -1;                // the descriptor of ours the name leads to
    bool kernellink = false;     // the last part is a kernel link to a pipe or the like
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        if (folder >= 0) close(folder);
    }
};

// Follows `name` part by part from an open folder to the next, never by a
// name that the kernel would resolve again: every part is looked at with
// fstatat and opened with openat, relative to the folder descriptor it lies
// in and without following links, and a link is followed here, its text read
// with readlinkat. Whoever swaps a part for a link after it was looked at
// makes the next open fail; nothing goes where the check did not look.
// Links in a shared folder are held to mayFollow where `guarded`. Fills
// `place`; false when the links are too many or cannot be read, the name too
// long, a folder on the way missing, the name ends in "/", or a link may not
// be followed.
bool resolveName(const char* name, bool guarded, Place& place) {
    // `rest` holds the parts still to come, from `next` on.
    char rest[kPathCapacity];
    if (name[0] == '\0' || std::strlen(name) >= kPathCapacity) return false;
    std::strcpy(rest, name);
    int dir = open(name[0] == '/' ? "/" : ".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const auto fail = [&dir] {
        close(dir);
        return false;
    };
    const char* next = rest;
    int hops = 0;
    // Set when the last part was a kernel link followed by its text: the
    // file the text reaches must be the one the kernel's link does.
    bool checkthrough = false;
    struct stat through = {};
    while (*next == '/') ++next;
    for (;;) {
        if (*next == '\0') return fail();  // the name of a folder: no file to write or read
        const char* end = std::strchr(next, '/');
        if (end == nullptr) end = next + std::strlen(next);
        const std::size_t length = static_cast<std::size_t>(end - next);
        const char* after = end;
        while (*after == '/') ++after;
        const bool last = *after == '\0';
        const bool slashed = end != after;  // a folder's name, and only a folder's
        char part[NAME_MAX + 1];
        if (length > NAME_MAX) return fail();
        std::memcpy(part, next, length);
        part[length] = '\0';
        // A "." that more parts follow names the folder it is in.
        if (!last && std::strcmp(part, ".") == 0) {
            next = after;
            continue;
        }

        struct stat st;
        if (fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file yet to be made; a missing folder is refused.
            if (!last || slashed || errno != ENOENT || checkthrough) return fail();
            place.folder = dir;
            std::memcpy(place.base, part, length + 1);
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) return fail();
            char link[kPathCapacity];
            const ssize_t n = readlinkat(dir, part, link, sizeof link - 1);
            if (n <= 0) return fail();
            link[n] = '\0';
            if (guarded && !mayFollow(dir, st)) return fail();
            const bool proc = isProcFolder(dir);
            // /dev/stdin, /dev/fd/N and /proc/self/fd/N lead here: the
            // descriptor itself is used, at its offset and as it was opened.
            // The folder is ours alone, so its number cannot be `dir`'s.
            if (proc && descriptorNumber(part) >= 0 && isOwnDescriptorFolder(dir)) {
                if (!last || slashed) return fail();
                place.own = descriptorNumber(part);
                close(dir);
                return true;
            }
            // The kernel's links to a pipe or a socket of another process
            // read "pipe:[N]", no path: only the kernel can follow them.
            if (proc && link[0] != '/' && std::strchr(link, ':') != nullptr) {
                if (!last || slashed) return fail();
                place.folder = dir;
                place.kernellink = true;
                std::memcpy(place.base, part, length + 1);
                return true;
            }
            // The kernel's links to a folder (/proc/PID/root, /proc/PID/cwd)
            // read a path in that process's view of the files, which may be
            // another mount namespace's: only the kernel follows them
            // rightly. No one can plant a link in procfs.
            if (proc && (!last || slashed)) {
                const int sub = openat(dir, part, kFolderAccess | O_DIRECTORY | O_CLOEXEC);
                close(dir);
                if (sub < 0) return false;
                dir = sub;
                next = after;
                continue;
            }
            // A kernel link to a file is followed by its text, which must
            // reach the very file the link does: a path read in another
            // process's view may name another file in ours.
            if (proc) {
                if (fstatat(dir, part, &through, 0) != 0) return fail();
                checkthrough = true;
            }
            // A removed file's kernel link reads its old path and this:
            // that path is another file now, or none.
            constexpr char kRemoved[] = " (deleted)";
            constexpr std::size_t kRemovedLength = sizeof kRemoved - 1;
            if (proc && static_cast<std::size_t>(n) >= kRemovedLength &&
                std::strcmp(link + n - kRemovedLength, kRemoved) == 0) {
                return fail();
            }
            // The link's text takes its place; a relative one is relative to
            // the folder that holds the link, an absolute one starts at "/".
            const std::size_t restlength = std::strlen(end);
            if (static_cast<std::size_t>(n) + restlength >= kPathCapacity) return fail();
            std::memmove(rest + n, end, restlength + 1);
            std::memcpy(rest, link, static_cast<std::size_t>(n));
            if (link[0] == '/') {
                close(dir);
                dir = open("/", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0) return false;
            }
            next = rest;
            while (*next == '/') ++next;
            continue;
        }
        if (last && !slashed) {
            if (checkthrough && (st.st_dev != through.st_dev || st.st_ino != through.st_ino)) return fail();
            place.folder = dir;
            std::memcpy(place.base, part, length + 1);
            place.exists = true;
            place.st = st;
            return true;
        }
        if (last) return fail();
        // A folder on the way. Only the right to search it is needed, as for
        // creating a file in it by its full name: a folder of write and
        // search rights but no read right can be written into.
        const int sub = openat(dir, part, kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (sub < 0) return false;
        dir = sub;
        next = after;
    }
}

// Creates a new file of a name of its own choosing in `folder`, readable and
// writable by its owner only, and puts the name into `name`. Returns the
// descriptor, or -1.
int createTemp(int folder, char* name) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
                          (static_cast<std::uint64_t>(getpid()) << 40);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
        for (int i = 0; i < kTempRandomChars; ++i) {
            // One step of a 64-bit linear congruential generator a letter.
            state = state * 6364136223846793005u + 1442695040888963407u;
            name[sizeof kTempPrefix - 1 + static_cast<std::size_t>(i)] = letters[(state >> 33) % (sizeof letters - 1)];
        }
        name[sizeof kTempPrefix - 1 + kTempRandomChars] = '\0';
        const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes all of `data` to `f` and flushes it; false when any step failed.
bool writeAll(std::FILE* f, const unsigned char* data, int size) {
    const bool ok = std::fwrite(data, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
    return std::fflush(f) == 0 && ok;
}

// Gives the file `fd` the owner and the permissions of the file `replaced`,
// or those of a new file when it is nullptr. False when the mode cannot be
// set.
bool setPermissions(int fd, const struct stat* replaced) {
    if (replaced == nullptr) {
        const mode_t mask = umask(0);
        umask(mask);
        return fchmod(fd, 0666 & ~mask) == 0;
    }
    // The owner first: changing it clears the setuid and setgid bits, which
    // the mode then sets again.
    mode_t mode = replaced->st_mode & 07777;
    if (fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        // Not the owner: the file keeps its permissions, now ours, but not
        // the setuid and setgid bits, which would lend our rights to whoever
        // runs it. The group is kept where we are one of it; else the old
        // group's rights would go to ours, and are dropped instead.
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
        if (fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) mode &= static_cast<mode_t>(~070);
    }
    return fchmod(fd, mode) == 0;
}

// Writes `data` into the descriptor `fd`, already open for writing (or -1
// when the open failed), and closes it. Where `expected` is given, the open
// file must be the one it describes and not a regular file: one put there
// since it was looked at is refused, never written into.
bool writeDirectly(int fd, const struct stat* expected, const unsigned char* data, int size) {
    if (fd < 0) return false;
    struct stat opened;
    const bool same = fstat(fd, &opened) == 0 &&
                      (expected == nullptr || (!S_ISREG(opened.st_mode) && opened.st_dev == expected->st_dev &&
                                               opened.st_ino == expected->st_ino));
    std::FILE* f = same ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        close(fd);
        return false;
    }
    bool ok = writeAll(f, data, size);
    // A file or a disk reached through a descriptor holds the output itself:
    // it must be on the disk before the run reports it done.
    if (ok && (S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode))) ok = syncToDisk(fileno(f));
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

bool openInput(const char* name, std::FILE*& ptr) {
    Place place;
    if (resolveName(name, false, place) && place.own >= 0) {
        // Read where the descriptor stands: opened anew by its name, a
        // regular file would start again at its first byte, names and all.
        const int fd = fcntl(place.own, F_DUPFD_CLOEXEC, 0);
        ptr = fd < 0 ? nullptr : fdopen(fd, "rb");
        if (fd >= 0 && ptr == nullptr) close(fd);
    } else {
        ptr = std::fopen(name, "rb");
    }
    return ptr != nullptr;
}

bool readsOnce(const char* name) {
    Place place;
    if (resolveName(name, false, place) && place.own >= 0) return true;
    struct stat st;
    return stat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

bool writeOutput(const char* name, const unsigned char* data, int size, std::FILE*& ptr) {
    // Every link of the name is checked, and its last folder opened, before
    // anything is written; from then on only that folder's descriptor is used.
    Place place;
    if (!resolveName(name, true, place)) return false;

    SignalGuard guard;
    if (place.own >= 0) {
        // One of our descriptors (/dev/stdout, /dev/fd/N): written where it
        // stands, appending where it was opened for appending, nothing
        // renamed or truncated. Our texts so far come first where they share it.
        std::fflush(stdout);
        return writeDirectly(fcntl(place.own, F_DUPFD_CLOEXEC, 0), nullptr, data, size);
    }
    if (place.kernellink) {
        // Another process's pipe, reached through the kernel's own link in
        // procfs, where no one else can plant one.
        struct stat through;
        const int fd = openat(place.folder, place.base, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && (fstat(fd, &through) != 0 || S_ISREG(through.st_mode))) {
            close(fd);
            return false;
        }
        return writeDirectly(fd, fd >= 0 ? &through : nullptr, data, size);
    }
    const struct stat& st = place.st;
    const bool exists = place.exists;
    if (exists && !mayFollow(place.folder, st)) return false;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced: write into it directly.
        return writeDirectly(openat(place.folder, place.base, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), &st,
                             data, size);
    }

    // The temporary file lies beside the target, so the rename never crosses
    // file systems and is atomic.
    // A write-protected file stays protected, even though its folder would
    // let us replace it.
    if (exists && faccessat(place.folder, place.base, W_OK, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const int folder = place.folder;
    const char* base = place.base;

    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    tempfolder = folder;
    const int fd = createTemp(folder, tempname);
    tempexists = fd >= 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return false;

    // The permissions come after the data, before the file reaches the disk:
    // a write by anyone but root clears the setuid and setgid bits. Until
    // then the file is readable by us alone.
    bool ok = false;
    ptr = fdopen(fd, "wb");
    if (ptr == nullptr) {
        close(fd);
    } else {
        ok = writeAll(ptr, data, size) && setPermissions(fd, exists ? &st : nullptr);
        ok = ok && fsync(fd) == 0;
        ok = std::fclose(ptr) == 0 && ok;
        ptr = nullptr;
    }
    const bool renamed = ok && renameat(folder, tempname, folder, base) == 0;
    ok = renamed;
    // The new name itself reaches the disk too; the content already has. The
    // folder is open for search only, and its fsync needs it open for
    // reading: where that is not allowed, the name reaches the disk with the
    // file system's next commit. A sync that fails is a failure of the run,
    // although the new file already stands under its name.
    if (renamed) {
        const int synced = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (synced >= 0) {
            ok = syncToDisk(synced);
            close(synced);
        }
    }

    sigprocmask(SIG_BLOCK, &all, &before);
    if (!renamed) unlinkat(folder, tempname, 0);
    tempexists = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ok;
}
