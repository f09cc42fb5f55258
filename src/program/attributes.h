// SPDX-License-Identifier: BSD-2-Clause
// The access control list and the extended attributes of a replaced file,
// carried over to the new file that takes its place.
#pragma once

#include <sys/stat.h>

namespace sornel {

// The file being replaced, held open from the walk's folder so that its
// attributes are read from the very file that was looked at, never by a
// name that the kernel would resolve again.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Opens `base` in the open folder `folder`, which must still be the
    // regular file `looked` describes. False when it cannot be opened (errno
    // telling why), or another file stands there now (errno 0).
    bool open(int folder, const char* base, const struct stat& looked);

    // The kinds of attributes, in the order they are copied (see copyTo).
    enum class Kind { user, system, acl };

    // Copies the attributes of `kind` to the new file `fd`: the user
    // attributes, the system's (security. and, as root, trusted.) or the
    // ACL. True when every user attribute and the ACL were copied; an
    // attribute of the system's that the caller may not set (EPERM, EACCES,
    // ENOTSUP) is left out. False, with errno telling why, otherwise.
    bool copyTo(int fd, Kind kind);

    // Removes the new file `fd`'s own ACL, which a default ACL of its folder
    // gave it: before the new file gets the old one's mode, which would open
    // that ACL's mask, and the old file's ACL, if any, is set after the mode.
    // False, with errno telling why, when it cannot be removed.
    bool dropInheritedAcl(int fd) const;

    // Copies the inode flags that describe how the file is kept, not who may
    // use it (no dump, no access times, synchronous writes, compression), to
    // the new file `fd`, where the old file could be opened to read them and
    // the file system takes them; never fails the run.
    void copyFlagsTo(int fd) const;

private:
    bool readNames();
    long readValue(const char* name, void* value, unsigned long size) const;
    bool copyOne(const char* name, int target) const;

    int fd = -1;
    // Opened O_PATH, for lack of the right to read it: its attributes are
    // then read through its descriptor's link in /proc, `procname`.
    bool pathonly = false;
    char procname[32] = {};
    char* names = nullptr;  // the attribute names, each ended by a 0, or nullptr
    long namessize = 0;
    bool namesread = false;
};

}  // namespace sornel
