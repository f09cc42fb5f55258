// SPDX-License-Identifier: BSD-2-Clause
// The dialogue as a person or a script driving the program sees it: on a real
// terminal the screen is cleared before the banner, and on a terminal or a
// pipe each prompt is out while the program waits for its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capacities.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;
using sornel::kMaxNameLength;

namespace {

// The program in `workdir` on a pseudo-terminal, or on two pipes. With
// `then`, a shell runs the program and, once it has ended, the command
// `then` on the same terminal, as an interactive shell would read its next
// command line there.
RunOptions dialogueOn(const std::string& workdir, bool terminal, const char* then = nullptr) {
    RunOptions options;
    options.workdir = workdir.c_str();
    options.terminal = terminal;
    if (then != nullptr) options.through = {"/bin/sh", "-c", std::string("\"$0\" \"$1\"; ") + then};
    return options;
}

constexpr bool kTerminal = true;
constexpr bool kPipes = false;

}  // namespace

TEST(Dialogue, ClearsTheScreenAndShowsEachPromptWhileWaiting) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    Running t("c", dialogueOn(dir.path(), kTerminal));
    ASSERT_GT(t.pid(), 0);

    const std::string first = kClearScreen + kBanner + firstPrompt("c");
    ASSERT_TRUE(t.readUntil(first)) << t.output();
    EXPECT_EQ(t.output(), first);

    t.type("in.txt\n");
    const std::string second = kClearScreen + opening("c");
    // Nothing has been typed for the second name: the prompt must already be
    // on the screen, and nothing behind it.
    ASSERT_TRUE(t.readUntil(second)) << t.output();
    EXPECT_EQ(t.output(), second);

    t.type("out.sor\n");
    EXPECT_EQ(t.finish().status, 0);
    EXPECT_EQ(t.output(), kClearScreen + compressedRun(-500));
    EXPECT_EQ(readFile(dir / "out.sor").size(), 18u);
}

TEST(Dialogue, PromptsReachAPipeBeforeEachName) {
    // A script reading the prompts from a pipe answers each one only once it
    // has come: it must not be held in the program's output buffer.
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    {
        Running t("c", dialogueOn(dir.path(), kPipes));
        ASSERT_GT(t.pid(), 0);
        ASSERT_TRUE(t.readUntil(kBanner + firstPrompt("c"))) << t.output();
        t.type("in.txt\n");
        ASSERT_TRUE(t.readUntil(opening("c"))) << t.output();
        t.type("out.sor\n");
        EXPECT_EQ(t.finish().status, 0);
    }
    Running t("i", dialogueOn(dir.path(), kPipes));
    ASSERT_GT(t.pid(), 0);
    ASSERT_TRUE(t.readUntil(kBanner + firstPrompt("i"))) << t.output();
    t.type("out.sor\n");
    ASSERT_TRUE(t.readUntil(opening("i"))) << t.output();
    t.type("back.txt\n");
    EXPECT_EQ(t.finish().status, 0);
    EXPECT_EQ(t.output(), inflatedRun());
    EXPECT_EQ(readFile(dir / "back.txt"), "abc");
}

// On a terminal a text is on the screen as soon as it is written: the input
// is a FIFO whose writer has written nothing yet, so the program is still
// reading it, and "Compressing..." must show all the same.
TEST(Dialogue, ShowsCompressingWhileTheInputIsStillBeingRead) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "in").c_str(), 0644), 0);
    Running t("c", dialogueOn(dir.path(), kTerminal));
    ASSERT_GT(t.pid(), 0);
    const std::string second = kClearScreen + opening("c");
    t.type("in out\n");
    ASSERT_TRUE(t.readUntil(second)) << t.output();
    // The FIFO opens for writing once the program waits at its other end.
    int writer = -1;
    for (int wait = 0; wait < 1000 && writer < 0; ++wait) {
        writer = open((dir / "in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) usleep(10000);
    }
    ASSERT_GE(writer, 0) << "the program never opened its input";
    const bool shown = t.readUntil(kClearScreen + runStart("c"));
    EXPECT_TRUE(shown) << t.output();
    if (write(writer, "abc", 3) != 3) ADD_FAILURE() << "cannot write the input";
    close(writer);
    if (!shown) return;
    EXPECT_EQ(t.finish().status, 0);
    EXPECT_EQ(t.output(), kClearScreen + compressedRun(-500));
}

// What is typed behind the names on their line is never left on the
// terminal: the shell would read it as its next command once the program
// has ended. The command here is cat, which shows whatever reaches it.
TEST(Dialogue, TheRestOfATypedLineDoesNotReachTheShell) {
    const std::string tooLong(kMaxNameLength + 1, 'n');
    const struct {
        const char* what;
        std::string line;
        std::string ending;  // what the program writes last
        std::string kept;    // what the shell gets of the typed text
    } rows[] = {
        {"words behind the second name", "in.txt out.sor touch PWNED\n", compressionDone(-500), ""},
        {"a name too long, then more words", tooLong + "x touch PWNED\n", kNameTooLong, ""},
        // As Ctrl-D hands over a line: no end yet, and no more typing waited for.
        {"a line that has no end yet", "in.txt out.sor ", compressionDone(-500), ""},
        // Catches the next line dropped although the second name ended its own.
        {"the next line typed ahead", "in.txt out.sor\nEND\n", compressionDone(-500), "END\n"},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", "abc");
        Running t("c", dialogueOn(dir.path(), kTerminal, "exec cat"));
        ASSERT_GT(t.pid(), 0);
        t.type(row.line);
        // What the shell got may be shown already: the output ends with it.
        ASSERT_TRUE(t.readUntil(row.ending + row.kept)) << row.what << ": " << t.output();
        // The next line typed is the first that cat sees.
        t.type("END\n");
        EXPECT_TRUE(t.readUntil(row.ending + row.kept + "END\n")) << row.what << ": " << t.output();
        EXPECT_EQ(t.output().find("PWNED"), std::string::npos) << row.what;
    }
}

// A terminal whose reads fail once the names are in (EIO: a terminal that
// has been hung up, or a job moved to the background that ignores SIGTTIN)
// while it still shows bytes to read: the rest of the line is dropped no
// further, and the run goes on with its complete names. Catches the drop
// that took a failed read for one more byte and asked again for ever.
TEST(Dialogue, AFailingTerminalEndsTheDropOfTheTypedLine) {
    ScratchDir dir;
    ScratchDir logs;
    writeFile(dir / "in.txt", "abc");
    RunOptions options = dialogueOn(dir.path(), kTerminal);
    options.environment = callLogEnvironment(logs / "calls");
    const std::string names = "in.txt out.sor ";
    // A terminal in raw mode gives a byte a read: every read behind the
    // names fails.
    options.environment.push_back("SORNEL_CALL_FAIL=read -" + std::to_string(names.size() + 1) + " " +
                                  std::to_string(EIO));
    Running t("c", options);
    ASSERT_GT(t.pid(), 0);
    t.type(names + "rest of the line\n");
    ASSERT_TRUE(t.readUntil(compressionDone(-500))) << t.output();
    EXPECT_EQ(t.finish().status, 0);
    EXPECT_EQ(t.output(), kClearScreen + compressedRun(-500));
    EXPECT_EQ(readFile(dir / "out.sor").size(), 18u);
}
