// Two processes on one machine: one sees the events of the volume the other creates and
// destroys, and a two-call read whose answer grows in between fails cleanly.
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"

namespace e2e {
namespace {

class Clients : public E2eTest {};

TEST_F(Clients, SecondProcessSeesCreationLettersRemovalAndDestruction) {
    StartMachine();
    Background watcher(Folder, ClientPath(), {"events"});
    ASSERT_EQ(watcher.ReadLine(), "ready");
    ProgramResult created = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
    ASSERT_EQ(created.Code, 0) << created.Err;
    ProgramResult removed = Tvcmd(Folder, {"destroy", "R"});
    ASSERT_EQ(removed.Code, 0) << removed.Err;
    ProgramResult seen = watcher.Finish();
    EXPECT_EQ(seen.Code, 0) << seen.Err;
    // Created, letters set, (letters removed,) last reference gone, destroyed: one volume.
    EXPECT_EQ(seen.Out, "events: 4 3 2 5\nvolumes: 1\ndestroyed\n");
}

TEST_F(Clients, GrowingListBetweenTheTwoCallsFailsCleanly) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ProgramResult grown = RunProgram(Folder, ClientPath(), {"grow", ProgramPath("tvcmd"), "S"});
    EXPECT_EQ(grown.Code, 0) << grown.Err;
    // ERROR_INSUFFICIENT_BUFFER, and no list half filled; the next read sees both volumes.
    EXPECT_EQ(grown.Out, "added elsewhere: exit 0\n"
                         "grown list: FALSE, error 122, list none\n"
                         "next list: TRUE, 2 volumes\n");
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_EQ(list.Code, 0);
    EXPECT_NE(list.Out.find("S:\\"), std::string::npos) << list.Out;
}

// A creation costs the same frames however many other volumes the engine holds: tvapi reads
// no volume it does not need, and the letter is checked once.
TEST_F(Clients, CreationSendsTheSameFramesWhateverTheOtherVolumes) {
    StartMachine();
    std::vector<std::string> counts;
    for (const char *others : {"", "GHIJ"}) {
        for (const char *letter = others; *letter; letter++) {
            ProgramResult other = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", {*letter}});
            ASSERT_EQ(other.Code, 0) << other.Err;
        }
        ProgramResult counted =
            RunProgram(Folder, ClientPath(), {"frames", "create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
        ASSERT_EQ(counted.Code, 0) << counted.Err;
        size_t at = counted.Out.find("exit 0, frames: ");
        ASSERT_NE(at, std::string::npos) << counted.Out << counted.Err;
        counts.push_back(counted.Out.substr(at + 16));
        ASSERT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    }
    // The control device's open, the event thread's hand-over and registration, the letter's
    // check, the creation, the caller's logon session and the link.
    EXPECT_EQ(counts[0], "7\n");
    EXPECT_EQ(counts[1], "7\n");
}

// One user's letter of its own logon session is not another user's drive: the other user
// cannot find, describe or destroy that volume by the letter.
TEST_F(Clients, AnotherSessionsLetterIsNotTheCallersDrive) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs a test run as root";
    const uid_t other = 65534; // nobody: a User of a logon session of its own
    ::chmod(Root.c_str(), 0755);
    StartMachine();
    ProgramResult created = RunProgram(Folder, ClientPath(), {"create-local", "R"});
    ASSERT_EQ(created.Code, 0) << created.Out << created.Err;
    EXPECT_EQ(created.Out, "R is this session's\n");

    ProgramResult theirs = Tvcmd(Folder, {"destroy", "R"}, other);
    EXPECT_EQ(theirs.Code, 1);
    EXPECT_EQ(theirs.Out, "");
    EXPECT_EQ(theirs.Err, "tvcmd: there is no disk at R:\n"
                          "tvcmd: destroy failed: no disk with this label\n");
    EXPECT_EQ(Tvcmd(Folder, {"status", "R"}, other).Err, "tvcmd: there is no disk at R:\n"
                                                         "tvcmd: status failed: no disk with this label\n");

    ProgramResult own = Tvcmd(Folder, {"destroy", "R"});
    EXPECT_EQ(own.Code, 0) << own.Err;
    EXPECT_EQ(own.Out, "Removed [R]\n");
}

} // namespace
} // namespace e2e
