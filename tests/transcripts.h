// SPDX-License-Identifier: BSD-2-Clause
// What the program writes, built in this one place: the banner, the prompts,
// the texts of a run and the sentence of every refusal, byte for byte. A
// mode is "c" (compress) or "i" (inflate).
#pragma once

#include <string>

namespace sornel_test {

inline const std::string kBanner = "Sornel v1.0\n===========\n\n";
// Written before the banner when standard output is a terminal.
inline const std::string kClearScreen = "\033[H\033[2J";
inline const std::string kUsage =
    "Usage : sornel c|i\n        'c' is used for compression\n        'i' is used for inflation\n";

inline std::string firstPrompt(const std::string& mode) {
    return mode == "c" ? "Enter name of file to be compressed : " : "Enter name of file to be inflated : ";
}

// Both prompts of the mode.
inline std::string prompts(const std::string& mode) {
    return firstPrompt(mode) + (mode == "c" ? "Enter name of compressed file : " : "Enter name of inflated file : ");
}

// The banner and both prompts: a run that has read its names.
inline std::string opening(const std::string& mode) { return kBanner + prompts(mode); }

// A run up to the writing of its output: its input is open and read.
inline std::string runStart(const std::string& mode) {
    return opening(mode) + (mode == "c" ? "\nCompressing..." : "\nInflating...\n");
}

// What a compression writes last, its figure in percent.
inline std::string compressionDone(int figure) { return "Done\n\nCompression : " + std::to_string(figure) + "%\n"; }

inline std::string compressedRun(int figure) { return runStart("c") + compressionDone(figure); }
inline std::string inflatedRun() { return runStart("i"); }

// A run that began its work and ends with `sentence`, one of those below.
inline std::string failedRun(const std::string& mode, const std::string& sentence) {
    return runStart(mode) + "\n" + sentence;
}

// The sentences of the refusals, each about the file `name`.
inline std::string notFound(const std::string& name) { return "File " + name + " not found! Aborting program."; }
inline std::string cannotBeRead(const std::string& name) { return "File " + name + " cannot be read. Aborting program."; }
inline std::string cannotBeWritten(const std::string& name) {
    return "File " + name + " cannot be written. Aborting program.";
}
inline std::string tooLargeToCompress(const std::string& name) {
    return "File " + name + " is too large to compress. Aborting program.";
}
inline std::string containsByteZero(const std::string& name) {
    return "File " + name + " contains a byte of value 0 and cannot be compressed. Aborting program.";
}
inline std::string notValid(const std::string& name) {
    return "File " + name + " is not a valid compressed file. Aborting program.";
}

// The end of a run for which memory cannot be had.
inline const std::string kNotEnoughMemory = "Not enough memory. Aborting program.";

// The refusals of a typed name, before any file is opened.
inline const std::string kNameTooLong = "File name is too long. Aborting program.";
inline const std::string kNameHoldsByteZero = "File name contains a byte of value 0. Aborting program.";

// A run refused at its names: the banner, the prompts shown so far, `sentence`.
inline std::string refusedAtNames(const std::string& shown, const std::string& sentence) {
    return kBanner + shown + "\n" + sentence;
}

}  // namespace sornel_test
