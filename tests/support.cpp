// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the tests.
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sornel_test {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    // Casting to char keeps the low eight bits, so 0xC3 is stored as that byte even where char is
    // signed, and a 0 goes in like any other value.
    for (const int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    // An empty file sets the fail bit of `s`, as nothing is inserted, but str() still gives the
    // empty string, so empty is not an error here.
    s << f.rdbuf();
    return s.str();
}

std::string readAndClose(int fd) {
    std::string received;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    // A failed read ends the loop just as the end does: the caller gets what arrived before it.
    close(fd);
    return received;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open is caught here too, since it leaves the stream in a failed state and the write
    // then does nothing.
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    struct stat st;
    // A symbolic link counts as existing even when its target is gone.
    return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    // Drops the file type and keeps set-id and sticky bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

namespace {

// The names in `dir` for which `keep` holds, in the folder's order.
template <class Keep>
std::vector<std::string> namesIn(const std::string& dir, Keep keep) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened gives the same empty list as one with no matching names.
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (keep(name)) names.push_back(name);
    }
    closedir(d);
    return names;
}

}  // namespace

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names = namesIn(dir, [](const std::string& name) { return name != "." && name != ".."; });
    // readdir promises no order, so callers can compare whole lists only after this sort.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> leftovers(const std::string& dir) {
    return namesIn(dir, [](const std::string& name) { return name.rfind(".sornel.", 0) == 0; });
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sornel-test.XXXXXX";
    // mkdtemp replaces the six X in place, so `pattern` holds the real name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // FTW_DEPTH hands over a folder after its contents, when remove can delete it; FTW_PHYS keeps
    // the walk from following links out of the folder. A remove that fails returns nonzero and
    // ends the walk.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

std::uint32_t seedFromEnvironment(std::uint32_t otherwise) {
    const char* text = std::getenv("SORNEL_SEED");
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : otherwise;
}

std::string generateInput(std::mt19937& rng, int alphabet, int size, Draw draw) {
    // Also keeps `count` above 0, which the remainders below divide by.
    if (alphabet <= 0 || size <= 0) return std::string();
    const auto count = static_cast<unsigned>(std::min(alphabet, 255));
    unsigned char values[255];
    for (int v = 0; v < 255; ++v) values[v] = static_cast<unsigned char>(v + 1);
    // Shuffles all 255 values, so the first `count` entries are distinct and picked at random.
    for (unsigned i = 254; i > 0; --i) std::swap(values[i], values[rng() % (i + 1)]);
    std::string s;
    s.reserve(static_cast<std::size_t>(size));
    if (draw == Draw::textLike) {
        for (unsigned i = 0; i < count && s.size() < static_cast<std::size_t>(size); ++i) {
            s.push_back(static_cast<char>(values[i]));
        }
    }
    while (s.size() < static_cast<std::size_t>(size)) {
        unsigned pick = 0;
        switch (draw) {
        case Draw::uniform:
            pick = static_cast<unsigned>(rng() % count);
            break;
        // The last value takes all that is left: with three values the chances are 1/2, 1/4 and
        // 1/4.
        case Draw::halving:
            while (pick + 1 < count && rng() % 2 == 0) ++pick;
            break;
        case Draw::textLike: {
            // Rounding up keeps the range at 1 or more. With 40 values it is 5 half of the time,
            // so those five get 1/2 + 1/2 * 5/40, about 56% of the draws.
            const unsigned range = rng() % 2 == 0 ? (count + 7) / 8 : count;
            pick = static_cast<unsigned>(rng() % range);
            break;
        }
        }
        s.push_back(static_cast<char>(values[pick]));
    }
    // Spreads the run of single values put in at the start over the whole input.
    if (draw == Draw::textLike) std::shuffle(s.begin(), s.end(), rng);
    return s;
}

std::string linesOfText(std::size_t size) {
    std::string text;
    // Lines are never cut, so the text may be longer than asked: 40 gives two lines of 31 bytes,
    // 62 in all.
    for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of a text for the tests\n";
    return text;
}

}  // namespace sornel_test
