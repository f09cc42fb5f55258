// SPDX-License-Identifier: BSD-2-Clause
// The access control list and the extended attributes of a replaced file,
// read from the old file's descriptor and set on the new file's.
#include "attributes.h"
#include "decimal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

namespace sornel {

namespace {

constexpr char kAclAccess[] = "system.posix_acl_access";
constexpr char kUserPrefix[] = "user.";
constexpr char kSecurityPrefix[] = "security.";
constexpr char kTrustedPrefix[] = "trusted.";
// A list grown between the asking of its size and its reading is asked again.
constexpr int kReadAttempts = 4;

bool startsWith(const char* name, const char* prefix, std::size_t length) {
    return std::strncmp(name, prefix, length) == 0;
}

// Whether the attribute `name` is of `kind`. security.ima and security.evm
// describe the old file's content and its attributes: on the new content
// they would be false, so they are not copied. The others of system. but
// the ACL are the system's own and are left to it.
bool isOfKind(const char* name, ReplacedFile::Kind kind) {
    switch (kind) {
        case ReplacedFile::Kind::user:
            return startsWith(name, kUserPrefix, sizeof kUserPrefix - 1);
        case ReplacedFile::Kind::system:
            return (startsWith(name, kSecurityPrefix, sizeof kSecurityPrefix - 1) &&
                    std::strcmp(name, "security.ima") != 0 && std::strcmp(name, "security.evm") != 0) ||
                   startsWith(name, kTrustedPrefix, sizeof kTrustedPrefix - 1);
        case ReplacedFile::Kind::acl:
            return std::strcmp(name, kAclAccess) == 0;
    }
    return false;
}

}  // namespace

ReplacedFile::~ReplacedFile() {
    if (fd >= 0) close(fd);
    std::free(names);
}

bool ReplacedFile::open(int folder, const char* base, const struct stat& looked) {
    // Opened for reading where we may, without waiting (O_NONBLOCK: a lease
    // on it is not broken); else O_PATH, which needs no right to it at all.
    fd = openat(folder, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#if defined(O_PATH)
    if (fd < 0 && errno != EMFILE && errno != ENFILE && errno != ENOMEM) {
        fd = openat(folder, base, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        pathonly = fd >= 0;
        putTextAndDecimal(procname, "/proc/self/fd/", fd);
    }
#endif
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    // Another file put there since the look: no call of the system failed.
    if (!S_ISREG(st.st_mode) || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        errno = 0;
        return false;
    }
    return true;
}

#if defined(__linux__)

// fgetxattr and flistxattr refuse an O_PATH descriptor; the descriptor's
// link in /proc leads the kernel to the same open file, by no name of ours.
bool ReplacedFile::readNames() {
    namesread = true;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const ssize_t size = pathonly ? listxattr(procname, nullptr, 0) : flistxattr(fd, nullptr, 0);
        // A file system without attributes: the old file has none to keep.
        if (size < 0) return errno == ENOTSUP;
        std::free(names);
        names = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (names == nullptr) return false;
        const ssize_t got = pathonly ? listxattr(procname, names, static_cast<std::size_t>(size))
                                     : flistxattr(fd, names, static_cast<std::size_t>(size));
        if (got >= 0) {
            names[got] = '\0';
            namessize = got;
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

long ReplacedFile::readValue(const char* name, void* value, unsigned long size) const {
    return pathonly ? getxattr(procname, name, value, size) : fgetxattr(fd, name, value, size);
}

// Reads the attribute `name` and sets it on `target`; false, with errno
// telling why, when it can be neither read nor set. One removed since it was
// listed has nothing to keep.
bool ReplacedFile::copyOne(const char* name, int target) const {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const long size = readValue(name, nullptr, 0);
        if (size < 0) return errno == ENODATA;
        auto* const value = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (value == nullptr) return false;
        const long got = readValue(name, value, static_cast<unsigned long>(size));
        bool set = false;
        if (got >= 0) set = fsetxattr(target, name, value, static_cast<std::size_t>(got), 0) == 0;
        const int error = errno;
        std::free(value);
        errno = error;
        if (got >= 0) return set;
        // Grown since its size was asked: asked again.
        if (error != ERANGE) return error == ENODATA;
    }
    return false;
}

bool ReplacedFile::copyTo(int target, Kind kind) {
    if (!namesread && !readNames()) return false;
    for (long at = 0; at < namessize; at += static_cast<long>(std::strlen(names + at)) + 1) {
        const char* const name = names + at;
        if (!isOfKind(name, kind) || copyOne(name, target)) continue;
        const bool mayNotSet = errno == EPERM || errno == EACCES || errno == ENOTSUP;
        if (kind != Kind::system || !mayNotSet) return false;
    }
    return true;
}

bool ReplacedFile::dropInheritedAcl(int target) const {
    // A file made in a folder with a default ACL has an ACL of its own,
    // which would give its named users and groups rights the old file did
    // not give them: removed whether or not the old file's takes its place.
    return fremovexattr(target, kAclAccess) == 0 || errno == ENODATA || errno == ENOTSUP;
}

void ReplacedFile::copyFlagsTo(int target) const {
    constexpr int kKeptFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL;
    int flags = 0;
    if (pathonly || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags & kKeptFlags) == 0) return;
    int newflags = 0;
    if (ioctl(target, FS_IOC_GETFLAGS, &newflags) != 0) return;
    newflags |= flags & kKeptFlags;
    ioctl(target, FS_IOC_SETFLAGS, &newflags);
}

#else

// Where the system has no extended attributes, a file has none to keep.
bool ReplacedFile::readNames() { return true; }
long ReplacedFile::readValue(const char*, void*, unsigned long) const { return -1; }
bool ReplacedFile::copyOne(const char*, int) const { return true; }
bool ReplacedFile::copyTo(int, Kind) { return true; }
bool ReplacedFile::dropInheritedAcl(int) const { return true; }
void ReplacedFile::copyFlagsTo(int) const {}

#endif

}  // namespace sornel
