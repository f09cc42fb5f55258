// SPDX-License-Identifier: BSD-2-Clause
// The walk over a name's parts: where a name leads, found from open folders
// one part at a time, and the rule for names in shared folders.
#pragma once

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace sornel {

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
// Links in a shared folder are held to mayFollow where `guarded`. A
// descriptor of ours that holds a folder (/dev/fd/3/x.srn with 3<folder) is
// walked into as that folder. Fills `place`; false, with errno telling why,
// when the links are too many (ELOOP) or cannot be read, the name too long
// once its links are expanded (ENAMETOOLONG), a folder on the way missing,
// the name ends in "/" or at a folder (EISDIR), a link may not be followed
// (EACCES), or a descriptor or memory is short (EMFILE, ENFILE, ENOMEM). A
// name the walk refuses is refused: nothing opens it by its text instead.
bool resolveName(const char* name, bool guarded, Place& place);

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
bool mayFollow(int folder, const struct stat& planted);

}  // namespace sornel
