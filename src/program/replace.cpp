// SPDX-License-Identifier: BSD-2-Clause
// Outputs: a file made or replaced through a new file beside it, unnamed
// until it is complete (its rights, the syncs, its link or its temporary
// name and the rename), or written where it stands when it cannot be
// replaced (a device, a FIFO, one of our descriptors).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attributes.h"
#include "capacities.h"
#include "console.h"
#include "decimal.h"
#include "files.h"
#include "names.h"
#include "signals.h"

namespace sornel {

namespace {

constexpr int kTempAttempts = 100;

// Syncs the descriptor `fd` to the disk. A kind of file that cannot be synced
// (EINVAL: a pipe, a terminal) has nothing to keep; any other failure is one.
bool syncToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

// Puts into `name` a new temporary name: the prefix and six letters and
// digits of a generator seeded once, from the clock and the process.
void nameTemp(char* name) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t state = 0;
    if (state == 0) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
                (static_cast<std::uint64_t>(getpid()) << 40);
    }
    std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
    for (int i = 0; i < kTempRandomChars; ++i) {
        // One step of a 64-bit linear congruential generator a letter.
        state = state * 6364136223846793005u + 1442695040888963407u;
        name[sizeof kTempPrefix - 1 + static_cast<std::size_t>(i)] = letters[(state >> 33) % (sizeof letters - 1)];
    }
    name[sizeof kTempPrefix - 1 + kTempRandomChars] = '\0';
}

// Creates a new file of a name of its own choosing in `folder`, of the mode
// `mode` (under the umask, or the folder's default ACL), and puts the name
// into `name`. Returns the descriptor, or -1.
int createTemp(int folder, char* name, mode_t mode) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        nameTemp(name);
        const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The error that kept a temporary file of a failed run from being removed;
// 0 when none was left.
int lefterror = 0;

// After a write of the descriptor `fd` failed: true once `fd` has room again
// where it failed only for being full and non-blocking (a pipe that our
// parent set non-blocking, as event loops do, whose reader is behind), which
// is no failure of the output; false for any other failure, errno telling
// why.
bool waitUntilWritable(int fd) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    struct pollfd room = {fd, POLLOUT, 0};
    while (poll(&room, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && (errno == EINTR || waitUntilWritable(fd))) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Gives the file `fd` the owner, the group and the permissions of the file
// `replaced`. The owner first: changing it clears the setuid and setgid
// bits, which the mode then sets again. An owner or a group that cannot be
// given to the new file (we are not its owner, nor root, nor one of its
// group) refuses the replacement: the old owner would lose the file, and our
// own group would gain the old group's rights. False, with errno telling
// why, when either cannot be set.
bool setPermissions(int fd, const struct stat& replaced) {
    return fchown(fd, replaced.st_uid, replaced.st_gid) == 0 && fchmod(fd, replaced.st_mode & 07777) == 0;
}

// A failure, with `error` in errno for the refusal to report (0: no call
// of the system failed).
bool failWith(int error) {
    errno = error;
    return false;
}

// Closes `fd` and fails with the errno that stood before.
bool closeAndFail(int fd) {
    const int error = errno;
    close(fd);
    return failWith(error);
}

// Writes `data` into the descriptor `fd`, already open for writing (or -1
// when the open failed), and closes it. Where `expected` is
// given, the open file must be the one it describes and not a regular file:
// one put there since it was looked at is refused, never written into.
bool writeDirectly(int fd, const struct stat* expected, const unsigned char* data, int size) {
    if (fd < 0) return false;
    struct stat opened;
    if (fstat(fd, &opened) != 0) return closeAndFail(fd);
    if (expected != nullptr &&
        (S_ISREG(opened.st_mode) || opened.st_dev != expected->st_dev || opened.st_ino != expected->st_ino)) {
        close(fd);
        return failWith(0);
    }
    bool ok = writeAll(fd, data, static_cast<std::size_t>(size));
    // A file or a disk reached through a descriptor holds the output itself:
    // it must be on the disk before the run reports it done.
    if (ok && (S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode))) ok = syncToDisk(fd);
    const int error = errno;
    ok = close(fd) == 0 && ok;
    if (!ok && error != 0) errno = error;
    return ok;
}

// Another process's pipe, reached through the kernel's own link in procfs,
// where no one else can plant one: written into, never a regular file.
bool writeKernelLink(const Place& place, const unsigned char* data, int size) {
    struct stat through;
    const int fd = openat(place.folder, place.base, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &through) != 0) return closeAndFail(fd);
    if (fd >= 0 && S_ISREG(through.st_mode)) {
        close(fd);
        return failWith(0);
    }
    return writeDirectly(fd, fd >= 0 ? &through : nullptr, data, size);
}

// Gives the new file `fd` the rights of the file `replaced`, read from `old`,
// opened on it: owner and mode, then the attributes and the ACL, and none
// of the rights that the new file came by on its creation (the ACL that a
// default ACL of the folder gave it) where the old file had none of them.
bool setRights(int fd, const struct stat& replaced, ReplacedFile& old) {
    // The user attributes first, while the file is ours and writable by us,
    // as setting them needs; the security and trusted attributes after the
    // owner, whose change removes some (the capabilities); the ACL after
    // the mode, since a mode set after the ACL would rewrite the ACL's mask,
    // while the ACL set last gives the mode its group bits from that very
    // mask, as the old file had them. An ACL the new file inherited goes
    // before the mode: the mode would open its mask, and a named user of
    // it could open the new file meanwhile where it has a name.
    old.copyFlagsTo(fd);
    return old.copyTo(fd, ReplacedFile::Kind::user) && old.dropInheritedAcl(fd) && setPermissions(fd, replaced) &&
           old.copyTo(fd, ReplacedFile::Kind::system) && old.copyTo(fd, ReplacedFile::Kind::acl);
}

// Where the new content is written before it takes the output's name.
struct NewFile {
    int fd = -1;
    // Made with O_TMPFILE: it has no name until it is complete, and then
    // gets its name by a link.
    bool unnamed = false;
};

// Makes the file for the new content in `folder`: an unnamed one where the
// system offers it, else one under a temporary name (`tempname`, which the
// signal handler removes). A new output's file is made as any new file is
// (the umask, or the folder's default ACL, give its rights, as they do to a
// file made by touch): it has no more rights while it is written than once
// it is done. A replacement's is readable and writable by its owner only
// until it gets the old file's rights. False, with errno telling why, when
// neither can be made; `namedallowed` false makes no named one. `guard`
// covers a named one.
bool createNewFile(int folder, bool replacing, bool namedallowed, NewFile& file, SignalGuard& guard) {
    const mode_t mode = replacing ? 0600 : 0666;
#if defined(O_TMPFILE)
    // An unnamed file is named through its link in /proc; without /proc
    // only AT_EMPTY_PATH names it, which kernels before Linux 6.10 allow
    // the privileged alone (CAP_DAC_READ_SEARCH). There a named file is made
    // instead, where the folder allows one, rather than a file that may
    // never get its name.
    if (!namedallowed || access("/proc/self/fd", F_OK) == 0) {
        file.fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (file.fd >= 0) {
            file.unnamed = true;
            return true;
        }
        // Only a system or a file system without unnamed files goes on to a
        // named one; any other failure would be that of a named one too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
#endif
    if (!namedallowed) return failWith(EPERM);
    withSignalsBlocked([&] {
        guard.coverTempFile();
        tempfolder = folder;
        file.fd = createTemp(folder, tempname, mode);
        tempexists = file.fd >= 0;
    });
    return file.fd >= 0;
}

// Gives the unnamed file `fd` the name `base` in `folder`. The link through
// /proc needs no privilege; AT_EMPTY_PATH, where /proc is missing, needs
// CAP_DAC_READ_SEARCH.
bool linkUnnamed(int fd, int folder, const char* base) {
    char path[32];
    putTextAndDecimal(path, "/proc/self/fd/", fd);
    if (linkat(AT_FDCWD, path, folder, base, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return linkat(fd, "", folder, base, AT_EMPTY_PATH) == 0;
}

// Whether the folder `folder` is append-only or immutable (chattr +a, +i):
// a file made in it can never be removed or renamed, and no file in it
// replaced.
bool folderKeepsItsNames(int folder) {
#if defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_IMMUTABLE)
    struct statx sx;
    if (statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes & sx.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
#else
    (void)folder;
    return false;
#endif
}

// Writes `data` into the new file, gives it the rights of
// `replaced` (a new file has its own) and syncs it, and closes it; an unnamed
// file's descriptor stays open for its link, in `file.fd`.
bool writeNewFile(NewFile& file, const struct stat* replaced, ReplacedFile& old, const unsigned char* data,
                  int size) {
    // The permissions come after the data, before the file reaches the disk:
    // a write by anyone but root clears the setuid and setgid bits and the
    // capabilities. Until then the file is readable by us alone, or has no
    // name.
    const int kept = file.unnamed ? fcntl(file.fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (file.unnamed && kept < 0) return false;
    bool ok = writeAll(file.fd, data, static_cast<std::size_t>(size));
    if (ok && replaced != nullptr) ok = setRights(file.fd, *replaced, old);
    ok = ok && fsync(file.fd) == 0;
    const int error = errno;
    ok = close(file.fd) == 0 && ok;
    file.fd = kept;
    if (!ok && error != 0) errno = error;
    return ok;
}

// Syncs the folder `folder`, whose names have changed, to the disk. The
// folder is open for search only, and its fsync needs it open for reading:
// where that right is not given (EACCES, EPERM), the name reaches the disk
// with the file system's next commit. Any other failure is one of the run.
bool syncFolder(int folder) {
    const int synced = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced < 0) return errno == EACCES || errno == EPERM;
    const bool ok = syncToDisk(synced);
    const int error = errno;
    close(synced);
    errno = error;
    return ok;
}

// Replaces `base` in the open folder `folder` (the file `replaced` describes,
// or none) by a new file beside it, which takes the name once its content is
// on the disk: an unnamed file is linked to the name of a new output, or to
// a temporary name renamed over the old file. The new file lies beside the
// target, so the rename never crosses file systems and is atomic. The new
// file gets every right of the old one, its ACL and attributes included, or
// the run is refused: so that no one gains a right, or loses one, through
// the replacement. `guard` covers the temporary name.
bool replaceFile(int folder, const char* base, const struct stat* replaced, const unsigned char* data, int size,
                 SignalGuard& guard) {
    // In an append-only folder no file is replaced, and a file made there
    // under a temporary name could never be removed: a new output is made
    // there only as an unnamed file.
    const bool keepsnames = folderKeepsItsNames(folder);
    if (keepsnames && replaced != nullptr) return failWith(EPERM);
    ReplacedFile old;
    if (replaced != nullptr && !old.open(folder, base, *replaced)) return false;
    NewFile file;
    if (!createNewFile(folder, replaced != nullptr, !keepsnames, file, guard)) return false;

    bool named = false;
    bool ok = writeNewFile(file, replaced, old, data, size);
    if (ok && file.unnamed && replaced == nullptr) {
        // A name made since the walk looked is not replaced: linkat fails.
        ok = linkUnnamed(file.fd, folder, base);
        named = ok;
    } else if (ok) {
        if (file.unnamed) {
            withSignalsBlocked([&] {
                guard.coverTempFile();
                tempfolder = folder;
                tempexists = 0;
                for (int attempt = 0; attempt < kTempAttempts && tempexists == 0; ++attempt) {
                    nameTemp(tempname);
                    tempexists = linkUnnamed(file.fd, folder, tempname) ? 1 : 0;
                    if (tempexists == 0 && errno != EEXIST) break;
                }
            });
            ok = tempexists != 0;
        }
        named = ok && renameat(folder, tempname, folder, base) == 0;
        ok = named;
    }
    int error = errno;
    if (file.fd >= 0 && file.unnamed) close(file.fd);
    // The new name itself reaches the disk too; the content already has. A
    // sync that fails is a failure of the run, although the new file already
    // stands under its name.
    if (named) {
        ok = syncFolder(folder);
        error = errno;
    }

    withSignalsBlocked([&] {
        // A temporary file that cannot be removed is said, beside the
        // refusal, not left without a word.
        if (!named && tempexists != 0 && unlinkat(folder, tempname, 0) != 0) lefterror = errno;
        tempexists = 0;
    });
    errno = error;
    return ok;
}

bool writeNamedOutput(const char* name, const unsigned char* data, int size) {
    // Every link of the name is checked, and its last folder opened, before
    // anything is written; from then on only that folder's descriptor is used.
    Place place;
    if (!resolveName(name, true, place)) return false;

    SignalGuard guard;
    if (place.own >= 0) {
        // One of our descriptors (/dev/stdout, /dev/fd/N): written where it
        // stands, appending where it was opened for appending, nothing
        // renamed or truncated. Our texts so far come first where they share it.
        flushText();
        return writeDirectly(fcntl(place.own, F_DUPFD_CLOEXEC, 0), nullptr, data, size);
    }
    if (place.kernellink) return writeKernelLink(place, data, size);
    const struct stat& st = place.st;
    const bool exists = place.exists;
    // Refused as the kernel's protected_regular and protected_fifos refuse.
    if (exists && !mayFollow(place.folder, st)) return failWith(EACCES);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced: write into it directly.
        return writeDirectly(openat(place.folder, place.base, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), &st,
                             data, size);
    }
    // A write-protected file stays protected, even though its folder would
    // let us replace it.
    if (exists && faccessat(place.folder, place.base, W_OK, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return replaceFile(place.folder, place.base, exists ? &st : nullptr, data, size, guard);
}

}  // namespace

bool writeOutput(const char* name, const unsigned char* data, int size) {
    lefterror = 0;
    const bool written = writeNamedOutput(name, data, size);
    if (written) return true;
    noteFailure(errno);
    if (lefterror != 0) {
        // The temporary file lies in the output's folder.
        static char left[kMaxNameLength + sizeof tempname];
        const char* const slash = std::strrchr(name, '/');
        const std::size_t folderlength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
        std::memcpy(left, name, folderlength);
        std::memcpy(left + folderlength, tempname, sizeof tempname);
        noteLeftover(left, lefterror);
    }
    return false;
}


}  // namespace sornel
