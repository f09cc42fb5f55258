// SPDX-License-Identifier: BSD-2-Clause
// Outputs: a file replaced through a temporary file beside it (its name, its
// rights, the syncs and the rename), or written where it stands when it
// cannot be replaced (a device, a FIFO, one of our descriptors).
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "attributes.h"
#include "files.h"
#include "names.h"
#include "signals.h"

namespace sornel {

namespace {

constexpr int kTempAttempts = 100;

// Syncs the descriptor `fd` to the disk. A kind of file that cannot be synced
// (EINVAL: a pipe, a terminal) has nothing to keep; any other failure is one.
bool syncToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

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
// set. `groupkept` tells whether the new file has the old one's group.
bool setPermissions(int fd, const struct stat* replaced, bool& groupkept) {
    groupkept = true;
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
        if (fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
            mode &= static_cast<mode_t>(~070);
            groupkept = false;
        }
    }
    return fchmod(fd, mode) == 0;
}

// Writes `data` into the descriptor `fd`, already open for writing (or -1
// when the open failed), through `ptr`, and closes it. Where `expected` is
// given, the open file must be the one it describes and not a regular file:
// one put there since it was looked at is refused, never written into.
bool writeDirectly(int fd, const struct stat* expected, const unsigned char* data, int size, std::FILE*& ptr) {
    if (fd < 0) return false;
    struct stat opened;
    const bool same = fstat(fd, &opened) == 0 &&
                      (expected == nullptr || (!S_ISREG(opened.st_mode) && opened.st_dev == expected->st_dev &&
                                               opened.st_ino == expected->st_ino));
    ptr = same ? fdopen(fd, "wb") : nullptr;
    if (ptr == nullptr) {
        close(fd);
        return false;
    }
    bool ok = writeAll(ptr, data, size);
    // A file or a disk reached through a descriptor holds the output itself:
    // it must be on the disk before the run reports it done.
    if (ok && (S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode))) ok = syncToDisk(fileno(ptr));
    ok = std::fclose(ptr) == 0 && ok;
    ptr = nullptr;
    return ok;
}

// Another process's pipe, reached through the kernel's own link in procfs,
// where no one else can plant one: written into, never a regular file.
bool writeKernelLink(const Place& place, const unsigned char* data, int size, std::FILE*& ptr) {
    struct stat through;
    const int fd = openat(place.folder, place.base, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &through) != 0 || S_ISREG(through.st_mode))) {
        close(fd);
        return false;
    }
    return writeDirectly(fd, fd >= 0 ? &through : nullptr, data, size, ptr);
}

// Gives the new file `fd` the rights of the file `replaced` (nullptr: of a
// new file), read from `old`, opened on it (unused for a new file): owner
// and mode, then the attributes and the ACL.
bool setRights(int fd, const struct stat* replaced, ReplacedFile& old) {
    bool groupkept = true;
    if (replaced == nullptr) return setPermissions(fd, nullptr, groupkept);
    // The user attributes first, while the file is ours and writable by us,
    // as setting them needs; the security attributes after the owner, whose
    // change removes some (the capabilities); the ACL after the mode, since
    // a mode set after the ACL would rewrite the ACL's mask, while the ACL
    // set last gives the mode its group bits from that very mask, as the old
    // file had them.
    return old.copyTo(fd, ReplacedFile::Kind::user, true) && setPermissions(fd, replaced, groupkept) &&
           old.copyTo(fd, ReplacedFile::Kind::security, groupkept) &&
           old.copyTo(fd, ReplacedFile::Kind::acl, groupkept);
}

// Writes `data` into the new temporary file `fd` through `ptr`, gives it its
// rights and syncs it, and closes it.
bool writeTemp(int fd, const struct stat* replaced, ReplacedFile& old, const unsigned char* data, int size,
               std::FILE*& ptr) {
    // The permissions come after the data, before the file reaches the disk:
    // a write by anyone but root clears the setuid and setgid bits and the
    // capabilities. Until then the file is readable by us alone.
    ptr = fdopen(fd, "wb");
    if (ptr == nullptr) {
        close(fd);
        return false;
    }
    bool ok = writeAll(ptr, data, size) && setRights(fd, replaced, old);
    ok = ok && fsync(fd) == 0;
    ok = std::fclose(ptr) == 0 && ok;
    ptr = nullptr;
    return ok;
}

// Replaces `base` in the open folder `folder` (the file `replaced` describes,
// or none) by a temporary file beside it, renamed over it once its content is
// on the disk. The temporary file lies beside the target, so the rename never
// crosses file systems and is atomic. The new file gets every right of the
// old one, its ACL and attributes included, or the run is refused: so that
// no one gains a right, or loses one, through the replacement.
bool replaceFile(int folder, const char* base, const struct stat* replaced, const unsigned char* data, int size,
                 std::FILE*& ptr) {
    ReplacedFile old;
    if (replaced != nullptr && !old.open(folder, base, *replaced)) return false;
    int fd = -1;
    withSignalsBlocked([&] {
        tempfolder = folder;
        fd = createTemp(folder, tempname);
        tempexists = fd >= 0;
    });
    if (fd < 0) return false;

    const bool renamed =
        writeTemp(fd, replaced, old, data, size, ptr) && renameat(folder, tempname, folder, base) == 0;
    bool ok = renamed;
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

    withSignalsBlocked([&] {
        if (!renamed) unlinkat(folder, tempname, 0);
        tempexists = 0;
    });
    return ok;
}

}  // namespace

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
        return writeDirectly(fcntl(place.own, F_DUPFD_CLOEXEC, 0), nullptr, data, size, ptr);
    }
    if (place.kernellink) return writeKernelLink(place, data, size, ptr);
    const struct stat& st = place.st;
    const bool exists = place.exists;
    if (exists && !mayFollow(place.folder, st)) return false;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO cannot be replaced: write into it directly.
        return writeDirectly(openat(place.folder, place.base, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), &st,
                             data, size, ptr);
    }
    // A write-protected file stays protected, even though its folder would
    // let us replace it.
    if (exists && faccessat(place.folder, place.base, W_OK, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return replaceFile(place.folder, place.base, exists ? &st : nullptr, data, size, ptr);
}

}  // namespace sornel
