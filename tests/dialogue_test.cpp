// The dialogue as a person or a script driving the program sees it: on a real
// terminal the screen is cleared before the banner, and on a terminal or a
// pipe each prompt is out while the program waits for its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "capacities.h"
#include "support.h"

using namespace sornel_test;
using sornel::kMaxNameLength;

namespace {

// The program on the far side of a pseudo-terminal in raw mode (no echo of
// what we type and no translation of line ends, so the screen text is
// exactly what the program wrote), or of two pipes.
class Terminal {
public:
    enum Kind { pseudoTerminal, pipes };

    // With `then`, a shell runs the program and, once it has ended, the
    // command `then` on the same terminal, as an interactive shell would read
    // its next command line there.
    Terminal(const char* mode, const std::string& workdir, Kind kind, const char* then = nullptr) {
        if (kind == pseudoTerminal) {
            struct termios raw = {};
            cfmakeraw(&raw);
            pid_ = forkpty(&master_, nullptr, &raw, nullptr);
            typed_ = master_;
        } else {
            // A program that ended early must fail the test, not kill it.
            signal(SIGPIPE, SIG_IGN);
            int in[2];
            int out[2];
            if (pipe(in) != 0 || pipe(out) != 0) return;
            pid_ = fork();
            if (pid_ == 0) {
                usePipesAsStandardStreams(in, out);
            } else {
                close(in[0]);
                close(out[1]);
            }
            master_ = out[0];
            typed_ = in[1];
        }
        if (pid_ == 0) {
            if (chdir(workdir.c_str()) != 0) _exit(127);
            if (then != nullptr) {
                const std::string script = std::string("\"$0\" \"$1\"; ") + then;
                execl("/bin/sh", "sh", "-c", script.c_str(), sornelBinary(), mode, static_cast<char*>(nullptr));
            } else {
                execl(sornelBinary(), sornelBinary(), mode, static_cast<char*>(nullptr));
            }
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (typed_ >= 0 && typed_ != master_) close(typed_);
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return pid_ > 0; }

    // Reads until the screen text ends with `tail`, the program ends, or
    // ten seconds pass without output. Returns whether `tail` was seen.
    bool readUntil(const std::string& tail) {
        while (!endsWith(tail)) {
            if (!readSome()) return false;
        }
        return true;
    }

    // Reads until the program closes the terminal, then collects its status.
    int finish() {
        while (readSome()) {
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    void type(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(typed_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    const std::string& screen() const { return screen_; }

private:
    bool endsWith(const std::string& tail) const {
        return screen_.size() >= tail.size() && screen_.compare(screen_.size() - tail.size(), tail.size(), tail) == 0;
    }

    bool readSome() {
        struct pollfd p = {master_, POLLIN, 0};
        const int ready = poll(&p, 1, 10000);
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        // The end of the program shows as EIO on the master side.
        if (n <= 0) return false;
        screen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;  // what the program writes
    int typed_ = -1;   // what it reads
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
};

}  // namespace

TEST(Dialogue, ClearsTheScreenAndShowsEachPromptWhileWaiting) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    Terminal t("c", dir.path(), Terminal::pseudoTerminal);
    ASSERT_TRUE(t.started());

    const std::string first = "\033[H\033[2JSornel v1.0\n===========\n\nEnter name of file to be compressed : ";
    ASSERT_TRUE(t.readUntil(first)) << t.screen();
    EXPECT_EQ(t.screen(), first);

    t.type("in.txt\n");
    const std::string second = first + "Enter name of compressed file : ";
    // Nothing has been typed for the second name: the prompt must already be
    // on the screen, and nothing behind it.
    ASSERT_TRUE(t.readUntil(second)) << t.screen();
    EXPECT_EQ(t.screen(), second);

    t.type("out.sor\n");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.screen(), second + "\nCompressing...Done\n\nCompression : -500%\n");
    EXPECT_EQ(readFile(dir / "out.sor").size(), 18u);
}

TEST(Dialogue, PromptsReachAPipeBeforeEachName) {
    // A script reading the prompts from a pipe answers each one only once it
    // has come: it must not be held in the program's output buffer.
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    {
        Terminal t("c", dir.path(), Terminal::pipes);
        ASSERT_TRUE(t.started());
        const std::string first = "Sornel v1.0\n===========\n\nEnter name of file to be compressed : ";
        ASSERT_TRUE(t.readUntil(first)) << t.screen();
        t.type("in.txt\n");
        ASSERT_TRUE(t.readUntil(first + "Enter name of compressed file : ")) << t.screen();
        t.type("out.sor\n");
        EXPECT_EQ(t.finish(), 0);
    }
    const std::string inflatePrompt = "Sornel v1.0\n===========\n\nEnter name of file to be inflated : ";
    Terminal t("i", dir.path(), Terminal::pipes);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.readUntil(inflatePrompt)) << t.screen();
    t.type("out.sor\n");
    ASSERT_TRUE(t.readUntil(inflatePrompt + "Enter name of inflated file : ")) << t.screen();
    t.type("back.txt\n");
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.screen(), inflatePrompt + "Enter name of inflated file : \nInflating...\n");
    EXPECT_EQ(readFile(dir / "back.txt"), "abc");
}

// On a terminal a text is on the screen as soon as it is written: the input
// is a FIFO whose writer has written nothing yet, so the program is still
// reading it, and "Compressing..." must show all the same.
TEST(Dialogue, ShowsCompressingWhileTheInputIsStillBeingRead) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "in").c_str(), 0644), 0);
    Terminal t("c", dir.path(), Terminal::pseudoTerminal);
    ASSERT_TRUE(t.started());
    const std::string second =
        "\033[H\033[2JSornel v1.0\n===========\n\nEnter name of file to be compressed : Enter name of compressed file : ";
    t.type("in out\n");
    ASSERT_TRUE(t.readUntil(second)) << t.screen();
    // The FIFO opens for writing once the program waits at its other end.
    int writer = -1;
    for (int wait = 0; wait < 1000 && writer < 0; ++wait) {
        writer = open((dir / "in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) usleep(10000);
    }
    ASSERT_GE(writer, 0) << "the program never opened its input";
    const bool shown = t.readUntil(second + "\nCompressing...");
    EXPECT_TRUE(shown) << t.screen();
    if (write(writer, "abc", 3) != 3) ADD_FAILURE() << "cannot write the input";
    close(writer);
    if (!shown) return;
    EXPECT_EQ(t.finish(), 0);
    EXPECT_EQ(t.screen(), second + "\nCompressing...Done\n\nCompression : -500%\n");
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
    } rows[] = {
        {"words behind the second name", "in.txt out.sor touch PWNED\n", "Compression : -500%\n"},
        {"a name too long, then more words", tooLong + "x touch PWNED\n", "File name is too long. Aborting program."},
        // As Ctrl-D hands over a line: no end yet, and no more typing waited for.
        {"a line that has no end yet", "in.txt out.sor ", "Compression : -500%\n"},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        writeFile(dir / "in.txt", "abc");
        Terminal t("c", dir.path(), Terminal::pseudoTerminal, "exec cat");
        ASSERT_TRUE(t.started());
        t.type(row.line);
        ASSERT_TRUE(t.readUntil(row.ending)) << row.what << ": " << t.screen();
        // The next line typed is the first that cat sees.
        t.type("END\n");
        EXPECT_TRUE(t.readUntil(row.ending + "END\n")) << row.what << ": " << t.screen();
        EXPECT_EQ(t.screen().find("PWNED"), std::string::npos) << row.what;
    }
}
