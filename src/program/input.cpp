// SPDX-License-Identifier: BSD-2-Clause
// Inputs: opened by their name or read from our own descriptor where it
// stands, read whole, and told apart when they give their bytes only once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "names.h"

namespace sornel {

int readAll(std::FILE*& ptr, unsigned char* buf, int capacity) {
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(capacity), ptr);
    const bool failed = std::ferror(ptr) != 0;
    std::fclose(ptr);
    ptr = nullptr;
    return failed ? -1 : static_cast<int>(got);
}

bool openInput(const char* name, std::FILE*& ptr) {
    Place place;
    if (resolveName(name, false, place) && place.own >= 0) {
        // Read where the descriptor stands: opened anew by its name, a
        // regular file would start again at its first byte, names and all.
        const int fd = fcntl(place.own, F_DUPFD_CLOEXEC, 0);
        ptr = fd < 0 ? nullptr : fdopen(fd, "rb");
        if (fd >= 0 && ptr == nullptr) close(fd);
    } else {
        ptr = std::fopen(name, "rb");
    }
    return ptr != nullptr;
}

bool readsOnce(const char* name) {
    Place place;
    if (resolveName(name, false, place) && place.own >= 0) return true;
    struct stat st;
    return stat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace sornel
