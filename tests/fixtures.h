// SPDX-License-Identifier: BSD-2-Clause
// Every file and input the tests share, defined here once: the worked
// examples of the file layout, sound files of unusual shape, damaged files,
// and chosen inputs. The saved fuzz corpora are held to them by a test.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace sornel_test {

// The smallest sound run, the first worked example: the text abc and the
// 18-byte file it compresses to (codes a 1, b 00, c 01; one payload byte 88).
inline const std::string kAbc = "abc";
inline const std::string kAbcFile = bytes({0x03, 0x00, 0x61, 0x62, 0x63, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00,
                                           0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x88});

// Writes the abc input of `mode` into `dir`, the text as in.txt for "c", its
// file as in.srn for "i", and returns its name.
std::string writeAbcInput(const ScratchDir& dir, const std::string& mode);

// An input with the exact compressed file the program writes for it and the
// compression figure it reports.
struct WorkedExample {
    const char* name;  // a test name: letters, digits and underscores
    std::string input;
    std::string file;
    int figure;
};

inline std::ostream& operator<<(std::ostream& os, const WorkedExample& e) { return os << e.name; }

const std::vector<WorkedExample>& workedExamples();
// The worked example of that name; throws std::out_of_range when none is.
const WorkedExample& workedExample(const std::string& name);

// A file that breaks nothing of the layout, though the compression of today
// writes no such file, or writes it only for unusual inputs: it decodes.
struct SoundFile {
    const char* what;
    std::string file;
    std::string bytes;  // what it decodes to
};

const std::vector<SoundFile>& soundFiles();
const SoundFile& soundFile(const std::string& what);

// A file that breaks the layout, each by one defect alone, so that a slip in
// any one check of the inflation changes an outcome.
struct DamagedFile {
    const char* defect;
    std::string file;
    // What memory holds behind the file's end: for a file cut short, the rest
    // of the sound file, so that reading on past the end would decode it.
    std::string beyond = std::string();
};

const std::vector<DamagedFile>& damagedFiles();
const DamagedFile& damagedFile(const std::string& defect);

// Every byte value from 1 to 255 once, in ascending order.
std::string everyByteValueOnce();

// Counts 1, 2, 4, ... 16384 of the 15 symbols A to O, grouped by symbol:
// codes of up to 14 bits in 32767 bytes.
std::string doublingCounts();

// 39 symbols whose codes have 1 to 15 bits: byte value 1 has the code 0,
// 33 (21) one of 10 bits, 38 and 39 (26, 27) codes of 15 bits.
std::string longCodesInput();

// An input within the size limit whose packed stream is not: every byte value
// v from 1 to 255 occurs 120 + v % 18 times, 32748 bytes whose codes need
// about 33042 packed bytes.
std::string packedStreamTooLarge();

// An input whose codes need 262,142 bits: a packed stream of 32768 bytes,
// whose last byte index 32767 is one above the largest. Every byte value v
// from 1 to 178 occurs 128 times and every one from 179 to 255 127 times.
std::string packedStreamOneByteTooLarge();

// An input of the largest size whose compressed file is larger still, 32914
// bytes: the byte values 1 to 220 in turn.
std::string compressedLargerThanTheInputLimit();

}  // namespace sornel_test
