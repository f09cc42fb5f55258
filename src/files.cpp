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

#include "data.h"

int Data::readAll(unsigned char* buf, int capacity) {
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

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

// Whether a symbolic link with the status `link`, lying in `folder`, may be
// followed. In a sticky folder that everyone may write to (such as /tmp) any
// user can plant a link to a file of ours, so there it is followed only when
// it belongs to us or to the folder's owner. The kernel has that rule too,
// but only where the system turns it on, and only for the links it follows
// itself; this program follows links by itself, so it applies the rule.
bool mayFollow(const char* folder, const struct stat& link) {
    struct stat holder;
    if (stat(folder, &holder) != 0) return false;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((holder.st_mode & kShared) != kShared) return true;
    return link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

// Follows every symbolic link on the way from `name` to the file it names,
// part by part, and puts into `path` a name of that file whose parts are no
// links, up to a missing part from which on the rest is kept as it is (the
// file need not exist yet). Returns false when the links are too many or
// cannot be read, the name too long, or a link may not be followed.
bool resolveLinks(const char* name, char* path) {
    // `path` holds the parts resolved so far; `rest` those still to come.
    char rest[kPathCapacity];
    if (std::strlen(name) >= kPathCapacity) return false;
    std::strcpy(rest, name);
    std::size_t used = 0;
    if (rest[0] == '/') path[used++] = '/';
    path[used] = '\0';
    const char* next = rest;
    int hops = 0;
    while (*next == '/') ++next;
    while (*next != '\0') {
        const char* end = std::strchr(next, '/');
        if (end == nullptr) end = next + std::strlen(next);
        const std::size_t length = static_cast<std::size_t>(end - next);
        const char* after = end;
        while (*after == '/') ++after;
        // A "." that more parts follow names the folder it is in.
        if (length == 1 && *next == '.' && *after != '\0') {
            next = after;
            continue;
        }
        const std::size_t start = used + (used > 0 && path[used - 1] != '/' ? 1 : 0);
        if (start + length + 1 >= kPathCapacity) return false;
        path[used] = '/';
        std::memcpy(path + start, next, length);
        path[start + length] = '\0';

        struct stat st;
        if (lstat(path, &st) != 0) {
            // Nothing here to follow further: the rest stays as given.
            if (start + length + std::strlen(end) >= kPathCapacity) return false;
            std::strcpy(path + start + length, end);
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            used = start + length;
            // A name that ends in "/" names a folder, and still does.
            if (*after == '\0' && end != after) path[used++] = '/';
            path[used] = '\0';
            next = after;
            continue;
        }

        if (++hops > kMaxLinkHops) return false;
        char link[kPathCapacity];
        const ssize_t n = readlink(path, link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = '\0';
        path[start] = '\0';
        if (!mayFollow(start == 0 ? "." : path, st)) return false;
        // The link's text takes its place; a relative one is relative to
        // the folder that holds the link.
        const std::size_t restlength = std::strlen(end);
        if (static_cast<std::size_t>(n) + restlength >= kPathCapacity) return false;
        std::memmove(rest + n, end, restlength + 1);
        std::memcpy(rest, link, static_cast<std::size_t>(n));
        if (link[0] == '/') {
            path[0] = '/';
            path[1] = '\0';
            used = 1;
        } else {
            used = start;
        }
        next = rest;
        while (*next == '/') ++next;
    }
    return true;
}

// Opens the folder of `path`, whose last part starts at `base`, to create
// files in it. Returns the descriptor, or -1.
// Only the right to search it is needed, as for creating a file in it by
// its full name: a folder of write and search rights but no read right can
// be written into.
int openFolder(const char* path, const char* base) {
    if (base == path) return open(".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    char folder[kPathCapacity];
    const std::size_t length = static_cast<std::size_t>(base - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return open(folder, kFolderAccess | O_DIRECTORY | O_CLOEXEC);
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
        // runs it.
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    return fchmod(fd, mode) == 0;
}

}  // namespace

bool Data::writeOutput(const char* name, const unsigned char* data, int size) {
    // Every link of the name is checked before anything is opened.
    char path[kPathCapacity];
    if (!resolveLinks(name, path)) return false;

    SignalGuard guard;
    // What the name is, asked of the name itself: stat follows every link,
    // the kernel's own ones of /dev/fd and /proc included, whose text is no
    // path to the file (a pipe's reads "pipe:[N]").
    struct stat st;
    const bool exists = stat(name, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO or a pipe cannot be replaced: write into it
        // directly, by the name given. Nothing is truncated: a regular file
        // put there since the stat is refused, not emptied.
        const int fd = open(name, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat opened;
        ptr = fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode) ? fdopen(fd, "wb") : nullptr;
        if (ptr == nullptr) {
            close(fd);
            return false;
        }
        bool ok = writeAll(ptr, data, size);
        ok = std::fclose(ptr) == 0 && ok;
        ptr = nullptr;
        return ok;
    }

    // The file is replaced under the name its links lead to, which must be
    // the same file: a kernel link whose text is no path leads elsewhere.
    struct stat resolved;
    if (exists && (stat(path, &resolved) != 0 || resolved.st_dev != st.st_dev || resolved.st_ino != st.st_ino)) {
        return false;
    }
    // The temporary file lies beside the target, so the rename never crosses
    // file systems and is atomic.
    // A write-protected file stays protected, even though its folder would
    // let us replace it.
    if (exists && access(path, W_OK) != 0) return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash == nullptr ? path : slash + 1;
    const int folder = openFolder(path, base);
    if (folder < 0) return false;

    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    tempfolder = folder;
    const int fd = createTemp(folder, tempname);
    tempexists = fd >= 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        close(folder);
        return false;
    }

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
    ok = ok && renameat(folder, tempname, folder, base) == 0;
    // The new name itself reaches the disk too; the content already has. The
    // folder is open for search only, and its fsync needs it open for
    // reading: where that is not allowed, the name reaches the disk with the
    // file system's next commit.
    if (ok) {
        const int synced = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (synced >= 0) {
            fsync(synced);
            close(synced);
        }
    }

    sigprocmask(SIG_BLOCK, &all, &before);
    if (!ok) unlinkat(folder, tempname, 0);
    tempexists = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(folder);
    return ok;
}
