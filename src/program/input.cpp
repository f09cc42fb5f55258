// SPDX-License-Identifier: BSD-2-Clause
// Inputs: opened where the walk over their name arrives or read from our own
// descriptor where it stands, read whole, and told apart when they give
// their bytes only once.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "names.h"

namespace sornel {

namespace {

// Whether `error` says that the system lacked descriptors or memory: the
// file may well be there, so it "cannot be read" rather than "not found".
bool lacksResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

InputOpen failedFor(int error) { return lacksResources(error) ? InputOpen::cannotBeRead : InputOpen::notFound; }

}  // namespace

int readAll(int& fd, unsigned char* buf, int capacity) {
    int got = 0;
    bool failed = false;
    while (got < capacity) {
        const ssize_t n = read(fd, buf + got, static_cast<std::size_t>(capacity - got));
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n == 0) break;
        // A read that would block (our standard input, which its parent set
        // non-blocking, as event loops do) waits for more, and an interrupted
        // one is read again: neither is an end or a failure of the input.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            failed = true;
            break;
        }
        struct pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, -1) < 0 && errno != EINTR) {
            failed = true;
            break;
        }
    }
    const int error = errno;
    close(fd);
    fd = -1;
    errno = error;
    return failed ? -1 : got;
}

InputOpen openInput(const char* name, int& input, bool again) {
    input = -1;
    Place place;
    // A name the walk cannot follow is not opened by its text instead: the
    // kernel would follow it by other rules (no limit on the expanded
    // length, our own descriptors opened afresh), to another file.
    if (!resolveName(name, false, place)) {
        // A name that ends at a folder is there, and reading it fails.
        return errno == EISDIR ? InputOpen::cannotBeRead : failedFor(errno);
    }
    if (again && (place.own >= 0 || place.kernellink || (place.exists && !S_ISREG(place.st.st_mode)))) {
        return InputOpen::givesOnce;
    }
    int fd = -1;
    if (place.own >= 0) {
        // Read where the descriptor stands: opened anew by its name, a
        // regular file would start again at its first byte, names and all.
        fd = fcntl(place.own, F_DUPFD_CLOEXEC, 0);
    } else if (!place.exists && !place.kernellink) {
        errno = ENOENT;
        return InputOpen::notFound;
    } else {
        // Only the kernel can follow its own link to a pipe of another
        // process; every other last part is no link, and must stay none.
        const int nofollow = place.kernellink ? 0 : O_NOFOLLOW;
        fd = openat(place.folder, place.base, O_RDONLY | O_NOCTTY | O_CLOEXEC | nofollow);
    }
    if (fd < 0) return failedFor(errno);
    input = fd;
    return InputOpen::opened;
}

}  // namespace sornel
