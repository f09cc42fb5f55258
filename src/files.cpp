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
class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action = {};
        action.sa_handler = removeTempAndDie;
        sigemptyset(&action.sa_mask);
        for (const int sig : kCleanupSignals) sigaction(sig, &action, &saved[slot(sig)]);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &savedfsize);
        sigaction(SIGPIPE, &ignore, &savedpipe);
    }
    ~SignalGuard() {
        for (const int sig : kCleanupSignals) sigaction(sig, &saved[slot(sig)], nullptr);
        sigaction(SIGXFSZ, &savedfsize, nullptr);
        sigaction(SIGPIPE, &savedpipe, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static int slot(int sig) {
        int i = 0;
        while (kCleanupSignals[i] != sig) ++i;
        return i;
    }
    struct sigaction saved[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];
    struct sigaction savedfsize;
    struct sigaction savedpipe;
};

// Follows symbolic links from `name` to the file they end at, which need not
// exist. Returns false when the chain is too long or cannot be read.
bool resolveLinks(const char* name, char* path) {
    if (std::strlen(name) >= kPathCapacity) return false;
    std::strcpy(path, name);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[kPathCapacity];
        const ssize_t n = readlink(path, link, sizeof link - 1);
        if (n < 0) return false;
        link[n] = '\0';
        // A relative link is relative to the folder that holds it.
        const char* slash = std::strrchr(path, '/');
        const std::size_t keep = (link[0] == '/' || slash == nullptr) ? 0 : static_cast<std::size_t>(slash - path) + 1;
        if (keep + static_cast<std::size_t>(n) >= kPathCapacity) return false;
        std::memmove(path + keep, link, static_cast<std::size_t>(n) + 1);
    }
    return false;
}

// Opens the folder of `path`, whose last part starts at `base`, to create
// files in it. Returns the descriptor, or -1.
int openFolder(const char* path, const char* base) {
    if (base == path) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char folder[kPathCapacity];
    const std::size_t length = static_cast<std::size_t>(base - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Writes all of `data` to `f` and closes it; false when any step failed.
bool writeAndClose(std::FILE* f, const unsigned char* data, int size, bool sync) {
    bool ok = std::fwrite(data, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
    ok = std::fflush(f) == 0 && ok;
    if (sync) ok = fsync(fileno(f)) == 0 && ok;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool Data::writeOutput(const char* name, const unsigned char* data, int size) {
    char path[kPathCapacity];
    if (!resolveLinks(name, path)) return false;

    SignalGuard guard;
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced: write into it directly.
        const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        ptr = fdopen(fd, "wb");
        if (ptr == nullptr) {
            close(fd);
            return false;
        }
        const bool ok = writeAndClose(ptr, data, size, false);
        ptr = nullptr;
        return ok;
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

    bool ok;
    if (exists) {
        ok = fchmod(fd, st.st_mode & 07777) == 0;
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the file keeps its permissions, now ours.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    ptr = ok ? fdopen(fd, "wb") : nullptr;
    if (ptr == nullptr) {
        close(fd);
        ok = false;
    } else {
        ok = writeAndClose(ptr, data, size, true);
        ptr = nullptr;
    }
    ok = ok && renameat(folder, tempname, folder, base) == 0;
    // The new name itself reaches the disk too; the content already has.
    if (ok) fsync(folder);

    sigprocmask(SIG_BLOCK, &all, &before);
    if (!ok) unlinkat(folder, tempname, 0);
    tempexists = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(folder);
    return ok;
}
