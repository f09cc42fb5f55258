// SPDX-License-Identifier: BSD-2-Clause
// Replays saved fuzz inputs without libFuzzer: every file of every folder
// named on the command line goes once through the target's entry point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    for (int a = 1; a < argc; ++a) {
        DIR* dir = opendir(argv[a]);
        if (dir == nullptr) {
            std::fprintf(stderr, "cannot open folder %s\n", argv[a]);
            return 1;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string path = std::string(argv[a]) + "/" + entry->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::vector<std::uint8_t> bytes;
            if (!readWhole(path, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                closedir(dir);
                return 1;
            }
            std::fprintf(stderr, "%s\n", path.c_str());
            // An exact copy on the heap, so that a read past its end shows;
            // an empty input still gets a valid pointer.
            std::vector<std::uint8_t> exact(bytes.empty() ? 1 : bytes.size());
            std::copy(bytes.begin(), bytes.end(), exact.begin());
            LLVMFuzzerTestOneInput(exact.data(), bytes.size());
            ++replayed;
        }
        closedir(dir);
    }
    std::printf("replayed %d inputs\n", replayed);
    // An empty corpus means a wrong folder, not a pass.
    return replayed > 0 ? 0 : 1;
}
