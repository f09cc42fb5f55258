// SPDX-License-Identifier: BSD-2-Clause
// The rights of what is written: the permissions of a new file under the
// umask and of a replaced one, its ACL and extended attributes; what an
// ordinary user may and may not write; a replaced file whose owner or group
// cannot be kept; a folder's default ACL; and the files and FIFOs that another user planted in a shared
// folder, which are not written.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "coder_support.h"
#include "fixtures.h"
#include "program_run.h"
#include "support.h"
#include "transcripts.h"

using namespace sornel_test;

namespace {

// The umask is the process's: set it around one run and put it back.
RunResult runWithUmask(mode_t mask, const char* mode, const std::string& input, const ScratchDir& dir) {
    const mode_t saved = umask(mask);
    const RunResult r = runSornel(mode, input, {dir.path().c_str()});
    umask(saved);
    return r;
}

TEST(OutputMode, ANewFileGetsTheUsualModeUnderTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}, mode_t{0777}}) {
        for (const std::string mode : {"c", "i"}) {
            ScratchDir dir;
            const std::string input = writeAbcInput(dir, mode);
            const RunResult r = runWithUmask(mask, mode.c_str(), input + " out\n", dir);
            EXPECT_EQ(r.status, 0) << mode << " umask " << mask;
            EXPECT_EQ(modeOf(dir / "out"), 0666 & ~mask) << mode << " umask " << mask;
        }
    }
}

TEST(OutputMode, AReplacedFileKeepsItsMode) {
    // The setuid and setgid bits too, which a change of owner clears.
    for (const mode_t kept : {mode_t{0604}, mode_t{0755}, mode_t{0600}, mode_t{0444}, mode_t{04755}, mode_t{02755},
                              mode_t{06750}}) {
        for (const std::string mode : {"c", "i"}) {
            // Root may replace a write-protected file; anyone else is refused.
            if (kept == 0444 && geteuid() != 0) continue;
            ScratchDir dir;
            const std::string input = writeAbcInput(dir, mode);
            writeFile(dir / "out", "old content");
            ASSERT_EQ(chmod((dir / "out").c_str(), kept), 0);
            const RunResult r = runWithUmask(077, mode.c_str(), input + " out\n", dir);
            EXPECT_EQ(r.status, 0) << mode << " " << kept << r.out;
            EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc);
            EXPECT_EQ(modeOf(dir / "out"), kept) << mode;
        }
    }
}

// The tests of OutputRights need an ordinary user: root passes every
// permission check. Run as root, each skips itself or runs the program as
// nobody through setpriv; tests/rights_as_nobody.sh runs them all again as
// nobody.
TEST(OutputRights, AWriteProtectedFileIsRefusedAndKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    ScratchDir dir;
    const std::string input = writeAbcInput(dir, "c");
    writeFile(dir / "out", "old content");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0444), 0);
    const RunResult r = runSornel("c", input + " out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "out"), "old content");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(OutputRights, AFolderWithoutTheRightToWriteIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    ScratchDir dir;
    const std::string input = writeAbcInput(dir, "i");
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0555), 0);
    const RunResult r = runSornel("i", input + " locked/out\n", {dir.path().c_str()});
    EXPECT_EQ(r.out, failedRun("i", cannotBeWritten("locked/out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fileExists(dir / "locked/out"));
    chmod((dir / "locked").c_str(), 0755);
}

// A folder of the rights to write and search but not to read is written
// into, as other compressors do; root has every right, so an ordinary user runs it.
TEST(OutputRights, AFolderWithoutTheRightToReadIsWrittenInto) {
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    ScratchDir dir;
    const std::string program = programCopyIn(dir);
    writeFile(dir / "in.txt", kAbc);
    writeFile(dir / "in.srn", kAbcFile);
    ASSERT_EQ(chmod((dir / "in.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod((dir / "in.srn").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "unreadable").c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "unreadable").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((dir / "unreadable").c_str(), 0333), 0);
    RunOptions options;
    options.workdir = dir.path().c_str();
    options.program = program;
    options.through = command;
    for (const auto& row : {std::make_pair("c", "in.txt"), std::make_pair("i", "in.srn")}) {
        const RunResult r = runSornel(row.first, std::string(row.second) + " unreadable/out\n", options);
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
        EXPECT_EQ(r.status, 0) << row.first << r.out;
        chmod((dir / "unreadable").c_str(), 0755);
        EXPECT_EQ(readFile(dir / "unreadable/out"), std::string(row.first) == "c" ? kAbcFile : kAbc) << row.first;
        EXPECT_TRUE(leftovers(dir / "unreadable").empty()) << row.first;
        unlink((dir / "unreadable/out").c_str());
        chmod((dir / "unreadable").c_str(), 0333);
    }
    chmod((dir / "unreadable").c_str(), 0755);
}

// A file whose owner or group the user who replaces it cannot give the new
// file is not replaced: the old owner would lose their file, and the user's
// own group would gain the old group's rights. A user's own file, of a
// group the user is one of, is replaced with every right kept.
TEST(OutputOwner, AFileWhoseOwnerOrGroupCannotBeKeptIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file and run as another user";
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    if (command[0].find("setpriv") == std::string::npos) GTEST_SKIP() << "needs setpriv, to run in a chosen group";
    constexpr gid_t kShared = 54321;  // a group the writer may be one of
    const struct {
        const char* what;
        uid_t owner;         // of the replaced file
        gid_t group;         // of the replaced file
        mode_t mode;         // of the replaced file
        bool writerInGroup;  // the writer is one of `group`
        bool replaced;
    } rows[] = {
        {"root's file", 0, 0, 06777, false, false},
        {"another user's file of a group the writer is one of", 1000, kShared, 06770, true, false},
        {"another user's file of another group", 1000, 2000, 0606, false, false},
        {"the writer's own file of a group the writer is not one of", 65534, kShared, 0664, false, false},
        {"the writer's own file of a group the writer is one of", 65534, kShared, 02770, true, true},
        {"the writer's own file of the writer's own group", 65534, 65534, 06750, false, true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const std::string program = programCopyIn(dir);
        // A folder anyone may write to.
        ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir / "theirs").c_str(), 0777), 0);
        writeFile(dir / "theirs/in.txt", kAbc);
        ASSERT_EQ(chmod((dir / "theirs/in.txt").c_str(), 0644), 0);
        writeFile(dir / "theirs/out", "old content");
        ASSERT_EQ(chown((dir / "theirs/out").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod((dir / "theirs/out").c_str(), row.mode), 0);
        const std::string theirs = dir / "theirs";
        RunOptions options;
        options.workdir = theirs.c_str();
        options.program = program;
        options.through = command;
        options.captureErrors = true;
        if (row.writerInGroup) {
            for (std::string& word : options.through) {
                if (word == "--clear-groups") word = "--groups=" + std::to_string(kShared);
            }
        }
        const RunResult r = runSornel("c", "in.txt out\n", options);
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
        if (row.replaced) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out"))) << row.what;
            EXPECT_EQ(r.err, "sornel: out: " + std::string(std::strerror(EPERM)) + "\n") << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
        }
        EXPECT_EQ(readFile(dir / "theirs/out"), row.replaced ? kAbcFile : "old content") << row.what;
        struct stat st;
        ASSERT_EQ(stat((dir / "theirs/out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner) << row.what;
        EXPECT_EQ(st.st_gid, row.group) << row.what;
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.what;
        EXPECT_TRUE(leftovers(theirs).empty()) << row.what;
    }
}

// Setting the owner fails for another reason than that of a user who may
// not (an I/O error, a full disk or quota, a read-only file system...): the
// run is refused, never taken as the case of a user who may not, with the
// old file kept and nothing left beside it.
TEST(OutputOwner, AnOwnerThatCannotBeSetRefusesTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file of another user";
    for (const int error : {EIO, ENOSPC, EDQUOT, EINTR, EACCES, EROFS, EPERM}) {
        ScratchDir dir;
        ScratchDir logs;
        writeFile(dir / "in.txt", kAbc);
        writeFile(dir / "out", "old content");
        ASSERT_EQ(chown((dir / "out").c_str(), 1000, 2000), 0);
        ASSERT_EQ(chmod((dir / "out").c_str(), 0664), 0);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_FAIL=fchown 1 " + std::to_string(error));
        options.captureErrors = true;
        const RunResult r = runSornel("c", "in.txt out\n", options);
        ASSERT_GE(findCall(readCallLog(logs / "calls"), 0, [](const Call& k) { return k[0] == "fail"; }), 0)
            << error << ": nothing failed";
        EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out"))) << error;
        EXPECT_EQ(r.err, "sornel: out: " + std::string(std::strerror(error)) + "\n") << error;
        EXPECT_EQ(r.status, 1) << error;
        EXPECT_EQ(readFile(dir / "out"), "old content") << error;
        struct stat st;
        ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1000u) << error;
        EXPECT_EQ(st.st_gid, 2000u) << error;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << error;
    }
}

// A file or a FIFO that another user put in a sticky folder that everyone may
// write to is neither replaced (the new file would keep that user as its
// owner, and our bytes with it) nor written into (a FIFO hands our bytes to
// whoever reads it): the run is refused, as the kernel's protected_regular
// and protected_fifos would, whatever the system's setting. Ours, or one in
// a folder that is not shared, is written.
TEST(OutputOwner, AFileOrFifoPlantedInASharedFolderIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file of another user";
    const uid_t kOther = 65534;
    const struct {
        const char* what;
        mode_t folderMode;
        bool fifo;
        bool othersFile;
        bool written;
    } rows[] = {
        {"another user's file in a sticky shared folder", 01777, false, true, false},
        {"another user's FIFO in a sticky shared folder", 01777, true, true, false},
        {"another user's file in a folder that is not sticky", 0777, false, true, true},
        {"our own file in a sticky shared folder", 01777, false, false, true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
        ASSERT_EQ(chmod((dir / "shared").c_str(), row.folderMode), 0);
        const std::string out = dir / "shared/out";
        int reader = -1;
        if (row.fifo) {
            ASSERT_EQ(mkfifo(out.c_str(), 0622), 0);
            // Held open, so that a write into it would not wait for a reader.
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        } else {
            writeFile(out, "their content");
            ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        }
        if (row.othersFile) {
            ASSERT_EQ(chown(out.c_str(), kOther, kOther), 0) << row.what;
        }
        writeFile(dir / "in.txt", kAbc);
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.captureErrors = true;
        const RunResult r = runSornel("c", "in.txt shared/out\n", options);
        std::string received;
        if (reader >= 0) received = readAndClose(reader);
        if (row.written) {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
            EXPECT_EQ(readFile(out), kAbcFile) << row.what;
        } else {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("shared/out"))) << row.what;
            EXPECT_EQ(r.err, "sornel: shared/out: " + std::string(std::strerror(EACCES)) + "\n") << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(received, "") << row.what;
            if (!row.fifo) {
                EXPECT_EQ(readFile(out), "their content") << row.what;
            }
        }
        EXPECT_TRUE(leftovers(dir / "shared").empty()) << row.what;
    }
}

// --- the ACL and the extended attributes of a replaced file -------------------

// An entry of an ACL as the kernel lays it out in system.posix_acl_access:
// after a 4-byte version (2), a 2-byte tag, 2-byte permissions and a 4-byte
// id, all little-endian.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xFFFFFFFF;
constexpr uid_t kNobody = 65534;

std::string aclOf(std::initializer_list<AclEntry> entries) {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return acl;
}

// user::rw- user:nobody:rw- group::GROUP mask::rw- other::---
std::string nobodyMayWrite(std::uint16_t group) {
    return aclOf({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kNobody}, {kAclGroupObj, group, kAclNoId},
                  {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}});
}

// File capabilities (revision 2: cap_net_raw permitted), as only root may set them.
std::string capabilities() { return bytes({0, 0, 0, 2, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

constexpr char kNone[] = "(none)";

// An IMA hash (type 4, SHA-1: the digest of no bytes) and an EVM HMAC
// (type 2), as the kernel's IMA and EVM store them.
const std::string kImaHash = bytes({4, 0x02, 0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55, 0xbf, 0xef,
                                    0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09});
const std::string kEvmSignature = bytes({2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});

// The attribute `name` of the file `path`, or kNone.
std::string attributeOf(const std::string& path, const char* name) {
    char value[1024];
    const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? kNone : std::string(value, static_cast<std::size_t>(n));
}

// Sets the attribute through a descriptor, as the program reads them; false
// when the file system refuses.
bool setAttribute(const std::string& path, const char* name, const std::string& value) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool set = fd >= 0 && fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
    if (fd >= 0) close(fd);
    return set;
}

// Whether a process of the user `uid` and the group `gid` may open `path` for
// writing (root only: it changes user in a child).
bool mayWrite(const std::string& path, uid_t uid, gid_t gid) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The old file "out" of the issue: mode 640, the ACL that lets nobody write
// it, a user attribute and, where we may set them, capabilities. False when
// the file system keeps no ACL or no user attribute.
bool writeAttributedFile(const std::string& out, bool withCapabilities) {
    writeFile(out, "old content");
    if (chmod(out.c_str(), 0640) != 0) return false;
    return setAttribute(out, "system.posix_acl_access", nobodyMayWrite(4)) && setAttribute(out, "user.note", "kept") &&
           (!withCapabilities || setAttribute(out, "security.capability", capabilities()));
}

// The inode flags of `path` (chattr's letters), or -1 where they cannot be read.
int inodeFlagsOf(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) close(fd);
    return flags;
}

// Adds the inode flags `flags` to `path`; false where the file system refuses.
bool addInodeFlags(const std::string& path, int flags) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int now = 0;
    bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    now |= flags;
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    if (fd >= 0) close(fd);
    return set;
}

// A replaced file keeps its ACL exactly (the mode's group bits are the mask,
// so the owning group gains no right) and its user and security attributes:
// the user nobody may still write it, its group still may not. As root, its
// trusted attributes and its flags of no dump, no access times and
// synchronous writes (chattr +d +A +S) too.
TEST(OutputAttributes, AReplacedFileKeepsItsAclAndAttributes) {
    const bool root = geteuid() == 0;
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string input = writeAbcInput(dir, mode);
        const std::string out = dir / "out";
        if (!writeAttributedFile(out, root)) GTEST_SKIP() << "the scratch folder's file system keeps no ACL or attributes";
        // The measurement and the signature of the old content, where root
        // may set them (no IMA or EVM enforced): false of the new content.
        const bool measured = root && setAttribute(out, "security.ima", kImaHash);
        const bool signedEvm = root && setAttribute(out, "security.evm", kEvmSignature);
        constexpr int kFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
        const bool flagged = root && setAttribute(out, "trusted.note", "kept") && addInodeFlags(out, kFlags);
        const RunResult r = runSornel(mode.c_str(), input + " out\n", {dir.path().c_str()});
        EXPECT_EQ(r.status, 0) << mode << r.out;
        EXPECT_EQ(readFile(out), mode == "c" ? kAbcFile : kAbc) << mode;
        EXPECT_EQ(hex(attributeOf(out, "system.posix_acl_access")), hex(nobodyMayWrite(4))) << mode;
        EXPECT_EQ(attributeOf(out, "user.note"), "kept") << mode;
        EXPECT_EQ(modeOf(out), 0660u) << mode << ": the group bits are the mask";
        if (root) {
            EXPECT_EQ(hex(attributeOf(out, "security.capability")), hex(capabilities())) << mode;
            EXPECT_TRUE(mayWrite(out, kNobody, kNobody)) << mode << ": nobody lost the right to write";
            EXPECT_FALSE(mayWrite(out, 12345, 0)) << mode << ": the owning group gained the right to write";
        }
        if (measured) {
            EXPECT_EQ(attributeOf(out, "security.ima"), kNone) << mode;
        }
        if (signedEvm) {
            EXPECT_EQ(attributeOf(out, "security.evm"), kNone) << mode;
        }
        if (flagged) {
            EXPECT_EQ(attributeOf(out, "trusted.note"), "kept") << mode;
            EXPECT_EQ(inodeFlagsOf(out) & kFlags, kFlags) << mode;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// The user nobody replaces root's file, which its ACL lets nobody write:
// the new file could not be root's, so the run is refused, and the old file
// keeps its owner, its ACL and its attributes (root and its group would
// have lost their rights to it).
TEST(OutputAttributes, AnOrdinaryUserCannotReplaceAnotherOwnersFileWithAnAcl) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file and run as another user";
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    ScratchDir dir;
    const std::string program = programCopyIn(dir);
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    writeFile(theirs + "/in.txt", kAbc);
    ASSERT_EQ(chmod((theirs + "/in.txt").c_str(), 0644), 0);
    const std::string out = theirs + "/out";
    if (!writeAttributedFile(out, true)) GTEST_SKIP() << "the scratch folder's file system keeps no ACL or attributes";
    RunOptions options;
    options.workdir = theirs.c_str();
    options.program = program;
    options.through = command;
    const RunResult r = runSornel("c", "in.txt out\n", options);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(out), "old content");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(hex(attributeOf(out, "system.posix_acl_access")), hex(nobodyMayWrite(4)));
    EXPECT_EQ(attributeOf(out, "user.note"), "kept");
    EXPECT_EQ(hex(attributeOf(out, "security.capability")), hex(capabilities()));
    EXPECT_TRUE(leftovers(theirs).empty());
}

// The inode number of `path`, or 0.
ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file of ours that we may write but not read (mode 0200, and an ACL entry
// for another user): its attributes are read through a descriptor that
// needs no right to the file. Its ACL, which anyone may read, is kept; a user
// attribute, which only a reader may read, cannot be, and the run is
// refused with the file as it was.
TEST(OutputRights, AFileWeMayNotReadKeepsItsAclOrIsRefused) {
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    // user::-w- user:12345:r-- group::--- mask::--- other::---, the mode 0200.
    const std::string acl = aclOf({{kAclUserObj, 2, kAclNoId}, {kAclUser, 4, 12345}, {kAclGroupObj, 0, kAclNoId},
                                   {kAclMask, 0, kAclNoId}, {kAclOther, 0, kAclNoId}});
    const struct {
        const char* what;
        bool note;  // it has a user attribute too
    } rows[] = {
        {"with an ACL entry", false},
        {"with an ACL entry and a user attribute", true},
    };
    for (const auto& row : rows) {
        ScratchDir dir;
        const std::string program = programCopyIn(dir);
        const std::string ours = dir / "ours";
        ASSERT_EQ(mkdir(ours.c_str(), 0755), 0);
        writeFile(ours + "/in.txt", kAbc);
        ASSERT_EQ(chmod((ours + "/in.txt").c_str(), 0644), 0);
        const std::string out = ours + "/out";
        writeFile(out, "old content");
        // The attribute while we may still open the file to set it.
        if (row.note && !setAttribute(out, "user.note", "kept")) GTEST_SKIP() << "the file system keeps no attributes";
        if (!setAttribute(out, "system.posix_acl_access", acl)) GTEST_SKIP() << "the file system keeps no ACL";
        ASSERT_EQ(modeOf(out), 0200u) << row.what;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(ours.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
        }
        const ino_t before = inodeOf(out);
        RunOptions options;
        options.workdir = ours.c_str();
        options.program = program;
        options.through = command;
        const RunResult r = runSornel("c", "in.txt out\n", options);
        if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
        EXPECT_EQ(hex(attributeOf(out, "system.posix_acl_access")), hex(acl)) << row.what;
        if (row.note) {
            EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out"))) << row.what;
            EXPECT_EQ(r.status, 1) << row.what;
            EXPECT_EQ(inodeOf(out), before) << row.what;
        } else {
            EXPECT_EQ(r.out, compressedRun(-500)) << row.what;
            EXPECT_EQ(r.status, 0) << row.what;
        }
        // Readable again, by whoever runs the test, to look at what it holds.
        ASSERT_EQ(chmod(out.c_str(), 0600), 0);
        EXPECT_EQ(readFile(out), row.note ? "old content" : kAbcFile) << row.what;
        if (row.note) {
            EXPECT_EQ(attributeOf(out, "user.note"), "kept") << row.what;
        }
        EXPECT_TRUE(leftovers(ours).empty()) << row.what;
    }
}

// The user nobody, in the group nogroup, asks to replace the user daemon's
// file of the mode 0464 and the group nogroup, which the group may write:
// the new file could not be daemon's, so the run is refused and the old file
// stays as it was, its user attribute included. (Since a replaced file must
// keep its owner, a file we may replace is one whose mode lets its owner
// write, so the order of the attribute and the mode no longer shows.)
TEST(OutputAttributes, AGroupWritableFileOfAnotherOwnerIsRefusedWithItsAttribute) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to own a file and run as another user";
    std::vector<std::string> command = asOrdinaryUser();
    if (command.size() == 1) GTEST_SKIP() << "neither setpriv nor runuser is here to run as an ordinary user";
    if (command[0].find("setpriv") == std::string::npos) GTEST_SKIP() << "needs setpriv, to run in the group nogroup";
    constexpr uid_t kDaemon = 1;
    ScratchDir dir;
    const std::string program = programCopyIn(dir);
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    writeFile(theirs + "/in.txt", kAbc);
    ASSERT_EQ(chmod((theirs + "/in.txt").c_str(), 0644), 0);
    const std::string out = theirs + "/out";
    writeFile(out, "old content");
    if (!setAttribute(out, "user.note", "kept")) GTEST_SKIP() << "the file system keeps no attributes";
    ASSERT_EQ(chown(out.c_str(), kDaemon, kNobody), 0);
    ASSERT_EQ(chmod(out.c_str(), 0464), 0);
    RunOptions options;
    options.workdir = theirs.c_str();
    options.program = program;
    options.through = command;
    const RunResult r = runSornel("c", "in.txt out\n", options);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "the scratch folder is out of the ordinary user's reach";
    EXPECT_EQ(r.out, failedRun("c", cannotBeWritten("out")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(out), "old content");
    EXPECT_EQ(attributeOf(out, "user.note"), "kept");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kDaemon);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0464u);
    EXPECT_TRUE(leftovers(theirs).empty());
}

// A file system that keeps no attributes at all refuses their list
// (EOPNOTSUPP): the old file has none to keep, and is replaced.
TEST(OutputAttributes, AFileSystemWithoutAttributesHasNoneToKeep) {
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        ScratchDir logs;
        const std::string input = writeAbcInput(dir, mode);
        writeFile(dir / "out", "old content");
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_FAIL=flistxattr 1 " + std::to_string(EOPNOTSUPP));
        const RunResult r = runSornel(mode.c_str(), input + " out\n", options);
        const std::vector<Call> calls = readCallLog(logs / "calls");
        ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "fail"; }), 0) << mode << ": nothing failed";
        EXPECT_EQ(r.out, mode == "c" ? compressedRun(-500) : inflatedRun()) << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc) << mode;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// Another process holds a write lease on the old file and ignores the signal
// that asks it to give the lease up: the open that reads the old file's
// rights must not wait for the lease to be broken (by default 45 s), and the
// run ends as soon as ever. An alarm ends a run that waits.
TEST(OutputAttributes, ALeaseOnTheOldFileHoldsNothingUp) {
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        const std::string input = writeAbcInput(dir, mode);
        writeFile(dir / "out", "old content");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            signal(SIGIO, SIG_IGN);
            const int fd = open((dir / "out").c_str(), O_RDWR | O_CLOEXEC);
            const char verdict = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (write(ready[1], &verdict, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        ASSERT_GT(holder, 0);
        close(ready[1]);
        char verdict = 'n';
        const bool leased = read(ready[0], &verdict, 1) == 1 && verdict == 'y';
        close(ready[0]);
        RunResult r = {"", -1};
        if (leased) {
            RunOptions options;
            options.workdir = dir.path().c_str();
            options.prepare = [] { alarm(2); };
            r = runSornel(mode.c_str(), input + " out\n", options);
        }
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        if (!leased) GTEST_SKIP() << "leases cannot be taken here";
        EXPECT_EQ(r.out, mode == "c" ? compressedRun(-500) : inflatedRun()) << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_EQ(readFile(dir / "out"), mode == "c" ? kAbcFile : kAbc) << mode;
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// Another user renames a file of theirs, with an attribute of its own, over
// the output right after the program looked at it: the file opened to read
// the old rights is not the one looked at, and the run is refused; the
// other file stands as it was, attribute and all.
TEST(OutputAttributes, AFileRenamedOverTheOutputAfterItsLookIsRefused) {
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        ScratchDir logs;
        const std::string input = writeAbcInput(dir, mode);
        writeFile(dir / "out.srn", "old content");
        writeFile(dir / "other", "their content");
        const bool attributed = setAttribute(dir / "other", "user.x", "theirs");
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_RENAME=out.srn other out.srn");
        const RunResult r = runSornel(mode.c_str(), input + " out.srn\n", options);
        const std::vector<Call> calls = readCallLog(logs / "calls");
        ASSERT_GE(findCall(calls, 0, [](const Call& k) { return k[0] == "renamed" && k[1] == "0"; }), 0)
            << mode << ": the call log did not rename the file";
        EXPECT_EQ(r.out, failedRun(mode, cannotBeWritten("out.srn"))) << mode;
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(readFile(dir / "out.srn"), "their content") << mode;
        if (attributed) {
            EXPECT_EQ(attributeOf(dir / "out.srn", "user.x"), "theirs") << mode;
        }
        EXPECT_TRUE(leftovers(dir.path()).empty()) << mode;
    }
}

// A folder whose default ACL lets the user 1234 write what is made in it. A
// replaced file that had no ACL has none after (the new file's inherited
// one would let 1234 write it, and take the owning group's write right): it
// keeps exactly its mode. A new file inherits the default ACL as any new
// file does, with the mask that a file made by touch gets.
TEST(OutputAttributes, AFoldersDefaultAclGoesToNewFilesOnly) {
    const std::string defaults = aclOf({{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, 1234}, {kAclGroupObj, 7, kAclNoId},
                                        {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}});
    for (const std::string mode : {"c", "i"}) {
        ScratchDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "shared").c_str(), 0775), 0);
        if (!setAttribute(dir / "shared", "system.posix_acl_default", defaults)) {
            GTEST_SKIP() << "the scratch folder's file system keeps no ACL";
        }
        const std::string input = writeAbcInput(dir, mode);
        const std::string old = dir / "shared/old";
        writeFile(old, "old content");
        ASSERT_EQ(lremovexattr(old.c_str(), "system.posix_acl_access"), 0);
        ASSERT_EQ(chmod(old.c_str(), 0664), 0);
        // What touch makes there: created with mode 0666.
        const std::string touched = dir / "shared/touched";
        const int fd = open(touched.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
        for (const char* name : {"old", "new"}) {
            const RunResult r = runWithUmask(022, mode.c_str(), input + " shared/" + name + "\n", dir);
            EXPECT_EQ(r.status, 0) << mode << " " << name << r.out;
        }
        EXPECT_EQ(attributeOf(old, "system.posix_acl_access"), kNone) << mode;
        EXPECT_EQ(modeOf(old), 0664u) << mode;
        const std::string made = dir / "shared/new";
        EXPECT_EQ(hex(attributeOf(made, "system.posix_acl_access")), hex(attributeOf(touched, "system.posix_acl_access")))
            << mode;
        EXPECT_EQ(modeOf(made), modeOf(touched)) << mode;
        if (geteuid() == 0) {
            EXPECT_FALSE(mayWrite(old, 1234, 1234)) << mode << ": user 1234 gained the right to write";
            EXPECT_TRUE(mayWrite(made, 1234, 1234)) << mode;
        }
        EXPECT_TRUE(leftovers(dir / "shared").empty()) << mode;
    }
}

// The same folder on a file system that makes no unnamed file (O_TMPFILE
// fails with EOPNOTSUPP): the replacement lies under a temporary name while
// it gets the old file's rights, where user 1234 may open it. The ACL it
// inherited must be gone before its mode opens the ACL's mask, else 1234 may
// open it for writing meanwhile and keep that descriptor on the replaced
// file. The run is stopped inside the copy of the old file's trusted
// attribute, which comes after the mode; the old file has no ACL, or one of
// its own that lets nobody write it.
TEST(OutputAttributes, AnInheritedAclIsGoneBeforeTheModeIsSet) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to set a trusted attribute and to play the user 1234";
    const std::string defaults = aclOf({{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, 1234}, {kAclGroupObj, 7, kAclNoId},
                                        {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}});
    for (const bool ownacl : {false, true}) {
        ScratchDir dir;
        ScratchDir logs;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "shared").c_str(), 0775), 0);
        if (!setAttribute(dir / "shared", "system.posix_acl_default", defaults)) {
            GTEST_SKIP() << "the scratch folder's file system keeps no ACL";
        }
        const std::string input = writeAbcInput(dir, "c");
        const std::string old = dir / "shared/old";
        const auto prepare = [&] {
            writeFile(old, "old content");
            ASSERT_EQ(lremovexattr(old.c_str(), "system.posix_acl_access"), 0);
            ASSERT_EQ(chmod(old.c_str(), 0664), 0);
            if (ownacl) {
                ASSERT_TRUE(setAttribute(old, "system.posix_acl_access", nobodyMayWrite(6)));
            }
            ASSERT_TRUE(setAttribute(old, "trusted.note", "kept"));
        };
        prepare();
        // Which call of openat makes the unnamed file, from a run that fails
        // nothing, on the same files.
        RunOptions options;
        options.workdir = dir.path().c_str();
        options.environment = callLogEnvironment(logs / "first");
        ASSERT_EQ(runSornel("c", input + " shared/old\n", options).status, 0);
        int unnamed = 0;
        int nth = 0;
        for (const Call& k : readCallLog(logs / "first")) {
            if (k[0] != "openat" || k.size() != 7) continue;
            ++nth;
            if ((std::stoul(k[4].substr(6), nullptr, 8) & O_TMPFILE) == O_TMPFILE) unnamed = nth;
        }
        ASSERT_GT(unnamed, 0);
        prepare();
        options.environment = callLogEnvironment(logs / "calls");
        options.environment.push_back("SORNEL_CALL_FAIL=openat " + std::to_string(unnamed) + " " +
                                      std::to_string(EOPNOTSUPP));
        options.environment.push_back("SORNEL_CALL_RAISE=fsetxattr 1 " + std::to_string(SIGSTOP));
        Running run("c", options);
        ASSERT_GT(run.pid(), 0);
        run.type(input + " shared/old\n");
        bool stopped = false;
        for (int wait = 0; wait < 1000 && !stopped; ++wait) {
            const std::string stat = readFile("/proc/" + std::to_string(run.pid()) + "/stat");
            const std::size_t end = stat.rfind(')');
            stopped = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
            if (!stopped) usleep(10000);
        }
        ASSERT_TRUE(stopped) << "the run never reached the copy of its attributes";
        const std::vector<std::string> named = leftovers(dir / "shared");
        ASSERT_EQ(named.size(), 1u);
        EXPECT_FALSE(mayWrite(dir / ("shared/" + named[0]), 1234, 1234))
            << ownacl << ": user 1234 may open the replacement for writing while it gets its rights";
        kill(run.pid(), SIGCONT);
        const RunResult r = run.finish();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(hex(attributeOf(old, "system.posix_acl_access")), ownacl ? hex(nobodyMayWrite(6)) : hex(kNone));
        EXPECT_EQ(attributeOf(old, "trusted.note"), "kept");
        EXPECT_EQ(modeOf(old), ownacl ? 0660u : 0664u);
        EXPECT_TRUE(leftovers(dir / "shared").empty());
    }
}

// The file system refuses the user attribute or the ACL on the new file: the
// run is refused, the old file kept with its rights, no temporary file left.
TEST(OutputAttributes, AnAttributeThatCannotBeCopiedIsRefused) {
    ScratchDir dir;
    ScratchDir logs;
    const std::string out = dir / "out";
    if (!writeAttributedFile(out, false)) GTEST_SKIP() << "the scratch folder's file system keeps no ACL or attributes";
    // The new file gets the user attributes first and the ACL last; a
    // security attribute that the system gives every file stands between.
    char names[1024];
    const ssize_t size = listxattr(out.c_str(), names, sizeof names);
    ASSERT_GT(size, 0);
    int count = 0;
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const std::string name = names + at;
        if (name.rfind("user.", 0) == 0 || name.rfind("security.", 0) == 0 || name == "system.posix_acl_access") ++count;
    }
    const struct {
        const char* what;
        int call;  // the failing call of fsetxattr
    } rows[] = {
        {"the user attribute", 1},
        {"the ACL", count},
    };
    for (const auto& row : rows) {
        for (const std::string mode : {"c", "i"}) {
            const std::string input = writeAbcInput(dir, mode);
            RunOptions options;
            options.workdir = dir.path().c_str();
            options.environment = callLogEnvironment(logs / "calls");
            options.environment.push_back("SORNEL_CALL_FAIL=fsetxattr " + std::to_string(row.call) + " " +
                                          std::to_string(EOPNOTSUPP));
            const RunResult r = runSornel(mode.c_str(), input + " out\n", options);
            EXPECT_EQ(r.out, failedRun(mode, cannotBeWritten("out"))) << row.what << " " << mode;
            EXPECT_EQ(r.status, 1) << row.what << " " << mode;
            EXPECT_EQ(readFile(out), "old content") << row.what << " " << mode;
            EXPECT_EQ(hex(attributeOf(out, "system.posix_acl_access")), hex(nobodyMayWrite(4))) << row.what;
            EXPECT_EQ(attributeOf(out, "user.note"), "kept") << row.what;
            EXPECT_TRUE(leftovers(dir.path()).empty()) << row.what << " " << mode;
        }
    }
}

}  // namespace
