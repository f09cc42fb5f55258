// SPDX-License-Identifier: BSD-2-Clause
// The access control list and the extended attributes of a replaced file,
// read from the old file's descriptor and set on the new file's.
#include "attributes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include "bytes.h"

namespace sornel {

namespace {

constexpr char kAclAccess[] = "system.posix_acl_access";
constexpr char kUserPrefix[] = "user.";
constexpr char kSecurityPrefix[] = "security.";
// The kernel's posix_acl_xattr layout: a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and 4-byte id, all little-endian.
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
constexpr std::uint16_t kAclGroupObject = 0x04;
// A list grown between the asking of its size and its reading is asked again.
constexpr int kReadAttempts = 4;

// Whether the attribute `name` is of `kind`. security.ima and security.evm
// describe the old file's content and its attributes: on the new content
// they would be false, so they are not copied. Others (trusted., system.
// but the ACL) are the system's own and are left to it.
bool isOfKind(const char* name, ReplacedFile::Kind kind) {
    switch (kind) {
        case ReplacedFile::Kind::user:
            return std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) == 0;
        case ReplacedFile::Kind::security:
            return std::strncmp(name, kSecurityPrefix, sizeof kSecurityPrefix - 1) == 0 &&
                   std::strcmp(name, "security.ima") != 0 &&
                   std::strcmp(name, "security.evm") != 0;
        case ReplacedFile::Kind::acl:
            return std::strcmp(name, kAclAccess) == 0;
    }
    return false;
}

// Empties the owning group's entry of the ACL `acl` of `size` bytes.
void emptyGroupEntry(unsigned char* acl, std::size_t size) {
    for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= size; at += kAclEntrySize) {
        if (readLE16(acl + at) == kAclGroupObject) writeLE16(acl + at + 2, 0);
    }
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
        std::snprintf(procname, sizeof procname, "/proc/self/fd/%d", fd);
    }
#endif
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == looked.st_dev &&
           st.st_ino == looked.st_ino;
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
bool ReplacedFile::copyOne(const char* name, int target, bool emptygroup) const {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const long size = readValue(name, nullptr, 0);
        if (size < 0) return errno == ENODATA;
        auto* const value = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size) + 1));
        if (value == nullptr) return false;
        const long got = readValue(name, value, static_cast<unsigned long>(size));
        bool set = false;
        if (got >= 0) {
            if (emptygroup) emptyGroupEntry(value, static_cast<std::size_t>(got));
            set = fsetxattr(target, name, value, static_cast<std::size_t>(got), 0) == 0;
        }
        const int error = errno;
        std::free(value);
        errno = error;
        if (got >= 0) return set;
        // Grown since its size was asked: asked again.
        if (error != ERANGE) return error == ENODATA;
    }
    return false;
}

bool ReplacedFile::copyTo(int target, Kind kind, bool groupkept) {
    if (!namesread && !readNames()) return false;
    for (long at = 0; at < namessize; at += static_cast<long>(std::strlen(names + at)) + 1) {
        const char* const name = names + at;
        if (!isOfKind(name, kind) || copyOne(name, target, kind == Kind::acl && !groupkept)) continue;
        const bool mayNotSet = errno == EPERM || errno == EACCES || errno == ENOTSUP;
        if (kind != Kind::security || !mayNotSet) return false;
    }
    return true;
}

#else

// Where the system has no extended attributes, a file has none to keep.
bool ReplacedFile::readNames() { return true; }
long ReplacedFile::readValue(const char*, void*, unsigned long) const { return -1; }
bool ReplacedFile::copyOne(const char*, int, bool) const { return true; }
bool ReplacedFile::copyTo(int, Kind, bool) { return true; }

#endif

}  // namespace sornel
