// SPDX-License-Identifier: BSD-2-Clause
// A malloc and a calloc that refuse some sizes, preloaded into the program by
// the tests of a run short of memory: SORNEL_MALLOC_FAIL, "102400 307200"
// say, makes every request of at least 102400 and less than 307200 bytes fail
// with ENOMEM; "307200 0" every one of at least 307200 bytes. Every other
// request goes to the C library's own malloc or calloc, and free stays the C
// library's.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

namespace {

// The sizes refused, [from, to); to 0 for no upper end. Read once, the first
// time malloc is called.
struct Refused {
    bool read = false;
    unsigned long long from = 0;
    unsigned long long to = 0;
    bool set = false;
};

Refused refused;

bool refuses(std::size_t size) {
    if (!refused.read) {
        refused.read = true;
        const char* setting = std::getenv("SORNEL_MALLOC_FAIL");
        refused.set = setting != nullptr && std::sscanf(setting, "%llu %llu", &refused.from, &refused.to) == 2;
    }
    return refused.set && size >= refused.from && (refused.to == 0 || size < refused.to);
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (refuses(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    // A product that overflows is left to the C library to refuse.
    if (size == 0 || count <= static_cast<std::size_t>(-1) / size) {
        if (refuses(count * size)) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_calloc(count, size);
}
