// The dialogue on a real terminal: the screen is cleared before the banner,
// and each prompt is on the screen while the program waits for its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support.h"

using namespace sornel_test;

namespace {

// The program on the far side of a pseudo-terminal in raw mode: no echo of
// what we type and no translation of line ends, so the screen text is
// exactly what the program wrote.
class Terminal {
public:
    Terminal(const char* mode, const std::string& workdir) {
        struct termios raw = {};
        cfmakeraw(&raw);
        pid_ = forkpty(&master_, nullptr, &raw, nullptr);
        if (pid_ == 0) {
            if (chdir(workdir.c_str()) != 0) _exit(127);
            execl(SORNEL_BINARY, SORNEL_BINARY, mode, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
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
            const ssize_t n = write(master_, text.data() + done, text.size() - done);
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

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
};

}  // namespace

TEST(Dialogue, ClearsTheScreenAndShowsEachPromptWhileWaiting) {
    ScratchDir dir;
    writeFile(dir / "in.txt", "abc");
    Terminal t("c", dir.path());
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
