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
    // regular file `looked` describes. False when it cannot be opened, or
    // another file stands there now.
    bool open(int folder, const char* base, const struct stat& looked);

    // The kinds of attributes, in the order they are copied (see copyTo).
    enum class Kind { user, security, acl };

    // Copies the attributes of `kind` to the new file `fd`. The owning
    // group's entry of the ACL is emptied where `groupkept` is false: its
    // rights would go to a group the old file did not have. True when every
    // user attribute and the ACL were copied; a security attribute that the
    // caller may not set (EPERM, EACCES, ENOTSUP) is left out.
    bool copyTo(int fd, Kind kind, bool groupkept);

private:
    bool readNames();
    long readValue(const char* name, void* value, unsigned long size) const;
    bool copyOne(const char* name, int target, bool emptygroup) const;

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
