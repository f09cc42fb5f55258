// SPDX-License-Identifier: BSD-2-Clause
// The saved fuzz corpora hold the tests' fixtures and nothing that has
// drifted from them: each file is a fixture byte for byte, or the compressed
// file of a corpus text of the same name.
//
// The corpus files stay in the tree rather than being written from the
// fixtures at build time: the fuzz targets are built and run from them with
// the tests left out, libFuzzer adds its finds to the folder it is given, and
// the corpora must be the same bytes in every build. This test holds them to
// the fixtures instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "support.h"

using namespace sornel_test;

namespace {

const std::string kCorpus = std::string(SORNEL_SOURCE_DIR) + "/fuzz/corpus/";

// The file names of a corpus folder, sorted.
std::vector<std::string> corpusFiles(const std::string& target) {
    std::vector<std::string> names = listing(kCorpus + target);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                names.end());
    return names;
}

// The round-trip corpus's texts that are a fixture's input, and the inflate
// corpus's files that are a fixture's file, by corpus file name.
std::map<std::string, std::string> roundTripFixtures() {
    return {
        {"abc", kAbc},
        {"abracadabra", workedExample("ABRACADABRA").input},
        {"empty", workedExample("empty").input},
        {"every_byte_value", everyByteValueOnce()},
        {"last_byte_ff", workedExample("lastByteFF").input},
        {"one_symbol", workedExample("oneSymbol").input},
        {"sleeplessness", workedExample("sleeplessness").input},
        {"zeros_inside", workedExample("zeroBytesInside").input},
    };
}

std::map<std::string, std::string> inflateFixtures() {
    return {
        {"abc.srn", kAbcFile},
        {"abracadabra.srn", workedExample("ABRACADABRA").file},
        {"counts_beyond_stream.srn", soundFile("counts covering more bytes than the stream holds").file},
        {"damaged_count_exceeded.srn", damagedFile("symbol decoded more often than its count").file},
        {"empty.srn", workedExample("empty").file},
        {"gap_overrun.srn", damagedFile("first gap takes the whole stream").file},
        {"last_byte_ff.srn", workedExample("lastByteFF").file},
        {"no_code_bits.srn", soundFile("symbols but no code bits").file},
        {"one_symbol.srn", workedExample("oneSymbol").file},
        {"sleeplessness.srn", workedExample("sleeplessness").file},
        {"zeros_inside.srn", workedExample("zeroBytesInside").file},
    };
}

}  // namespace

TEST(FuzzCorpus, EveryFileIsAFixtureOrTheCompressedFileOfACorpusText) {
    const std::vector<std::string> texts = corpusFiles("roundtrip");
    const std::vector<std::string> files = corpusFiles("inflate");
    const auto holds = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto& [name, fixture] : roundTripFixtures()) {
        EXPECT_TRUE(holds(texts, name)) << "the round-trip corpus lacks " << name;
    }
    for (const auto& [name, fixture] : inflateFixtures()) {
        EXPECT_TRUE(holds(files, name)) << "the inflate corpus lacks " << name;
    }
    const std::map<std::string, std::string> roundTrip = roundTripFixtures();
    for (const std::string& name : texts) {
        const std::string text = readFile(kCorpus + "roundtrip/" + name);
        const auto fixture = roundTrip.find(name);
        if (fixture != roundTrip.end()) {
            EXPECT_EQ(difference(text, fixture->second), "") << "roundtrip/" << name;
        } else {
            EXPECT_TRUE(holds(files, name + ".srn"))
                << "roundtrip/" << name << " is no fixture and has no compressed file";
        }
    }
    const std::map<std::string, std::string> inflate = inflateFixtures();
    for (const std::string& name : files) {
        const std::string file = readFile(kCorpus + "inflate/" + name);
        const auto fixture = inflate.find(name);
        const std::string text = name.substr(0, name.rfind(".srn"));
        if (fixture != inflate.end()) {
            EXPECT_EQ(difference(file, fixture->second), "") << "inflate/" << name;
        } else if (holds(texts, text)) {
            const Compressed c = compressInMemory(readFile(kCorpus + "roundtrip/" + text));
            ASSERT_EQ(c.outcome, Outcome::done) << "roundtrip/" << text;
            EXPECT_EQ(difference(file, c.file), "") << "inflate/" << name << " against roundtrip/" << text;
        } else {
            ADD_FAILURE() << "inflate/" << name << " is no fixture and no corpus text's compressed file";
        }
    }
}
