// SPDX-License-Identifier: BSD-2-Clause
// The walk over a name's parts: links followed one at a time from open
// folders, the shared-folder rule, our own descriptors and the kernel's links
// in /proc recognised.
#include "names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace sornel {

namespace {

constexpr std::size_t kPathCapacity = 2 * PATH_MAX;
constexpr int kMaxLinkHops = 40;
#if defined(O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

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

// The two path buffers of a walk, off the stack: a run must fit a stack of
// 16 KB, which two of them would nearly fill. One walk runs at a time (one
// thread, and no signal handler walks a name).
char walkrest[kPathCapacity];
char linktext[kPathCapacity];

// One walk over a name: the parts still to come and the open folder that
// the next one lies in. The folder is closed with the walk unless it has
// been handed to a Place.
struct Walk {
    // `rest` holds the parts still to come, from `next` on.
    char* const rest = walkrest;
    const char* next = rest;
    int dir = -1;
    int hops = 0;
    // Set when the last part was a kernel link followed by its text: the
    // file the text reaches must be the one the kernel's link does.
    bool checkthrough = false;
    struct stat through = {};

    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        if (dir >= 0) close(dir);
    }

    // Closes the folder and goes on in `sub` (-1 when it could not be opened).
    void moveTo(int sub) {
        close(dir);
        dir = sub;
    }
    // The folder, now the caller's to close.
    int handOver() {
        const int folder = dir;
        dir = -1;
        return folder;
    }
};

// The next part of a walk, and what follows it.
struct Part {
    char name[NAME_MAX + 1];
    std::size_t length;
    const char* end;    // the "/" behind the part, or the end of the name
    const char* after;  // the next part, behind every "/"
    bool last;
    bool slashed;       // a "/" follows: a folder's name, and only a folder's
};

// How a step of the walk ended.
enum class Step {
    onward,      // the walk goes on with `next` in `dir`
    followText,  // the kernel link is followed by its text (followKernelLink only)
    arrived,     // `place` is filled
    refused,
};

// A refusal of the walk, with `error` in errno to tell its caller why: a
// refusal for want of descriptors or memory must not read as a missing file.
bool refuseFor(int error) {
    errno = error;
    return false;
}

Step refuseStep(int error) {
    errno = error;
    return Step::refused;
}

// Starts the walk of `name` at "/" or at the current folder.
bool startWalk(const char* name, Walk& walk) {
    if (name[0] == '\0') return refuseFor(ENOENT);
    if (std::strlen(name) >= kPathCapacity) return refuseFor(ENAMETOOLONG);
    std::strcpy(walk.rest, name);
    walk.dir = open(name[0] == '/' ? "/" : ".", kFolderAccess | O_DIRECTORY | O_CLOEXEC);
    if (walk.dir < 0) return false;
    while (*walk.next == '/') ++walk.next;
    return true;
}

// Cuts the next part off the walk; false when there is none (the name of a
// folder: no file to write or read) or it is too long.
bool takePart(const Walk& walk, Part& part) {
    const char* const next = walk.next;
    if (*next == '\0') return refuseFor(EISDIR);
    const char* end = next;
    while (*end != '\0' && *end != '/') ++end;
    part.length = static_cast<std::size_t>(end - next);
    part.end = end;
    part.after = end;
    while (*part.after == '/') ++part.after;
    part.last = *part.after == '\0';
    part.slashed = end != part.after;
    if (part.length > NAME_MAX) return refuseFor(ENAMETOOLONG);
    std::memcpy(part.name, next, part.length);
    part.name[part.length] = '\0';
    return true;
}

// The walk ends at the part found in the walk's folder.
Step arrive(Walk& walk, const Part& part, Place& place) {
    place.folder = walk.handOver();
    std::memcpy(place.base, part.name, part.length + 1);
    return Step::arrived;
}

// The part is not there (errno tells why): a file yet to be made; a missing
// folder is refused.
Step arriveAtMissing(Walk& walk, const Part& part, Place& place) {
    if (!part.last || part.slashed || errno != ENOENT || walk.checkthrough) return refuseStep(errno);
    return arrive(walk, part, place);
}

// The part `st` describes is no link: the file named, or a folder on the way.
Step enterPart(Walk& walk, const Part& part, const struct stat& st, Place& place) {
    if (part.last && !part.slashed) {
        if (walk.checkthrough && (st.st_dev != walk.through.st_dev || st.st_ino != walk.through.st_ino)) {
            return refuseStep(ENOENT);
        }
        place.exists = true;
        place.st = st;
        return arrive(walk, part, place);
    }
    if (part.last) return refuseStep(S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR);
    // A folder on the way. Only the right to search it is needed, as for
    // creating a file in it by its full name: a folder of write and search
    // rights but no read right can be written into.
    walk.moveTo(openat(walk.dir, part.name, kFolderAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (walk.dir < 0) return Step::refused;
    walk.next = part.after;
    return Step::onward;
}

// The kernel's links in procfs, whose text `link` of `n` bytes has been read:
// no one can plant a link there, and some of them only the kernel can follow.
Step followKernelLink(Walk& walk, const Part& part, const char* link, std::size_t n, Place& place) {
    // /dev/stdin, /dev/fd/N and /proc/self/fd/N lead here: the descriptor
    // itself is used, at its offset and as it was opened. The walk's own
    // folder is listed there too, under a number that the caller had not
    // open: that number names no descriptor of the caller's.
    const int number = descriptorNumber(part.name);
    if (number >= 0 && isOwnDescriptorFolder(walk.dir)) {
        if (number == walk.dir) return refuseStep(EBADF);
        if (part.last && !part.slashed) {
            place.own = number;
            walk.moveTo(-1);
            return Step::arrived;
        }
        // Parts behind it (/dev/fd/3/x.srn): a descriptor of a folder is
        // that folder, and the walk goes on in a copy of it, as in any
        // folder; a descriptor of anything else has no parts.
        struct stat own;
        if (fstat(number, &own) != 0) return refuseStep(errno);
        if (!S_ISDIR(own.st_mode)) return refuseStep(ENOTDIR);
        if (part.last) return refuseStep(EISDIR);
        walk.moveTo(fcntl(number, F_DUPFD_CLOEXEC, 0));
        if (walk.dir < 0) return Step::refused;
        walk.next = part.after;
        return Step::onward;
    }
    // The kernel's links to a pipe or a socket of another process read
    // "pipe:[N]", no path: only the kernel can follow them.
    if (link[0] != '/' && std::strchr(link, ':') != nullptr) {
        if (!part.last || part.slashed) return refuseStep(ENOTDIR);
        place.kernellink = true;
        return arrive(walk, part, place);
    }
    // The kernel's links to a folder (/proc/PID/root, /proc/PID/cwd) read a
    // path in that process's view of the files, which may be another mount
    // namespace's: only the kernel follows them rightly.
    if (!part.last || part.slashed) {
        const int sub = openat(walk.dir, part.name, kFolderAccess | O_DIRECTORY | O_CLOEXEC);
        walk.moveTo(sub);
        if (sub < 0) return Step::refused;
        walk.next = part.after;
        return Step::onward;
    }
    // A kernel link to a file is followed by its text, which must reach the
    // very file the link does: a path read in another process's view may
    // name another file in ours.
    if (fstatat(walk.dir, part.name, &walk.through, 0) != 0) return Step::refused;
    walk.checkthrough = true;
    // A removed file's kernel link reads its old path and this: that path is
    // another file now, or none.
    constexpr char kRemoved[] = " (deleted)";
    constexpr std::size_t kRemovedLength = sizeof kRemoved - 1;
    if (n >= kRemovedLength && std::strcmp(link + n - kRemovedLength, kRemoved) == 0) return refuseStep(ENOENT);
    return Step::followText;
}

// The link's text `link` of `n` bytes takes the link's place in the walk; a
// relative one is relative to the folder that holds the link, an absolute
// one starts at "/".
Step followText(Walk& walk, const Part& part, const char* link, std::size_t n) {
    const std::size_t restlength = std::strlen(part.end);
    if (n + restlength >= kPathCapacity) return refuseStep(ENAMETOOLONG);
    std::memmove(walk.rest + n, part.end, restlength + 1);
    std::memcpy(walk.rest, link, n);
    if (link[0] == '/') {
        walk.moveTo(open("/", kFolderAccess | O_DIRECTORY | O_CLOEXEC));
        if (walk.dir < 0) return Step::refused;
    }
    walk.next = walk.rest;
    while (*walk.next == '/') ++walk.next;
    return Step::onward;
}

// The part `st` describes is a link.
Step followLink(Walk& walk, const Part& part, const struct stat& st, bool guarded, Place& place) {
    if (++walk.hops > kMaxLinkHops) return refuseStep(ELOOP);
    char* const link = linktext;
    const ssize_t n = readlinkat(walk.dir, part.name, link, kPathCapacity - 1);
    if (n <= 0) return refuseStep(n == 0 ? ENOENT : errno);
    link[n] = '\0';
    if (guarded && !mayFollow(walk.dir, st)) return refuseStep(EACCES);
    const auto length = static_cast<std::size_t>(n);
    if (isProcFolder(walk.dir)) {
        const Step step = followKernelLink(walk, part, link, length, place);
        if (step != Step::followText) return step;
    }
    return followText(walk, part, link, length);
}

}  // namespace

bool mayFollow(int folder, const struct stat& planted) {
    struct stat holder;
    if (fstat(folder, &holder) != 0) return false;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((holder.st_mode & kShared) != kShared) return true;
    return planted.st_uid == geteuid() || planted.st_uid == holder.st_uid;
}

bool resolveName(const char* name, bool guarded, Place& place) {
    Walk walk;
    if (!startWalk(name, walk)) return false;
    for (;;) {
        Part part;
        if (!takePart(walk, part)) return false;
        // A "." that more parts follow names the folder it is in.
        if (!part.last && std::strcmp(part.name, ".") == 0) {
            walk.next = part.after;
            continue;
        }
        struct stat st;
        Step step;
        if (fstatat(walk.dir, part.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            step = arriveAtMissing(walk, part, place);
        } else if (S_ISLNK(st.st_mode)) {
            step = followLink(walk, part, st, guarded, place);
        } else {
            step = enterPart(walk, part, st, place);
        }
        if (step != Step::onward) return step == Step::arrived;
    }
}

}  // namespace sornel
