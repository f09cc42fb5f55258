// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the tests: bytes and whole files, scratch folders, heap
// blocks of exact sizes, the seed of generated inputs and the inputs made
// from it.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sornel_test {

// Bytes as a string, from a list of values: bytes({0x03, 0x00, 0x61}).
std::string bytes(std::initializer_list<int> values);

std::string readFile(const std::string& path);
// What the descriptor `fd` gives until a read gives nothing more (its end,
// or nothing ready where it does not block); `fd` is closed then.
std::string readAndClose(int fd);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);  // asks lstat, never opens
// The permission bits of what `path` leads to; 0 when there is nothing.
mode_t modeOf(const std::string& path);

// The names in the folder `dir`, sorted, without . and ..
std::vector<std::string> listing(const std::string& dir);

// The names of the temporary files (".sornel." and six characters) left in
// the folder `dir`.
std::vector<std::string> leftovers(const std::string& dir);

// A fresh empty folder, removed with everything in it at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A heap block of exactly `size` bytes (a valid pointer also for 0), so that
// AddressSanitizer sees every access beyond it.
class ExactBlock {
public:
    explicit ExactBlock(std::size_t size) : bytes_(new unsigned char[size]), size_(size) {}
    explicit ExactBlock(const std::string& content) : ExactBlock(content.size()) {
        if (size_ > 0) std::memcpy(bytes_.get(), content.data(), size_);
    }
    unsigned char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

// The seed of a test's generated inputs: SORNEL_SEED where it is set, else
// `otherwise`. The tests print the seed with every failure.
std::uint32_t seedFromEnvironment(std::uint32_t otherwise);

// How the byte values of a generated input are drawn.
enum class Draw {
    uniform,   // each value alike
    halving,   // each value about half as frequent as the one before
    textLike,  // every value once, then half of the draws from the first eighth
               // of the values, so that the most frequent take most of the
               // input, as in text; shuffled
};

// An input of `size` bytes over `alphabet` (0 to 255) distinct byte values,
// none of them 0, chosen and drawn from `rng`. Only the draw textLike is sure
// to hold all of them (when `size` allows).
std::string generateInput(std::mt19937& rng, int alphabet, int size, Draw draw);

// Numbered lines of text, at least `size` bytes of them.
std::string linesOfText(std::size_t size);

// For INSTANTIATE_TEST_SUITE_P: a row's `name` as the test name.
struct RowName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

// A test name made of a row's descriptive text: its letters and digits, with
// one underscore for every run of other characters ("one symbol, one code
// bit" gives one_symbol_one_code_bit).
inline std::string testNameOf(const char* text) {
    std::string name;
    bool gap = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name.push_back('_');
        gap = false;
        name.push_back(*p);
    }
    return name;
}

// For INSTANTIATE_TEST_SUITE_P over rows that are texts: the text as the test name.
struct TextName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return testNameOf(info.param);
    }
};

}  // namespace sornel_test
