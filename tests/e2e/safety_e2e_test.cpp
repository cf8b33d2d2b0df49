// Saves and loads that lose nothing, as real programs see them: a creator killed before it
// gave its volume a letter leaves no volume, sizes the store cannot address are refused,
// and saving at shutdown is refused on a disk that has no image to save into.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "held_program.h"

namespace e2e {
namespace {

class Safety : public E2eTest {};

// Last reference gone (2), destroyed (5): one volume that never had a letter, and whose
// creation no other client heard of.
const char kCreatedAndRemoved[] = "events: 2 5\nvolumes: 1\ndestroyed\n";

TEST_F(Safety, AClientKilledBeforeTheLetterLeavesNoVolume) {
    StartMachine();
    for (int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        Background watcher(Folder, ClientPath(), {"events"});
        ASSERT_EQ(watcher.ReadLine(), "ready");
        Background creator(Folder, ClientPath(), {"create-unlettered"});
        std::string created = creator.ReadLine();
        ASSERT_EQ(created.rfind("created by ", 0), 0u) << created;
        ASSERT_EQ(::kill((pid_t)std::atol(created.c_str() + 11), signal), 0);
        ProgramResult seen = watcher.Finish(40000);
        EXPECT_EQ(seen.Out, kCreatedAndRemoved);
        EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
    }
}

// tvcmd killed between the engine's answer to its create and its asking for the letter: the
// engine has made and formatted the volume, which only the dead tool's reference holds, and
// the disk goes with the tool. tvcmd is held at the first request it sends once the disk's
// device file is there, so the kill lands at that step however busy the machine is.
TEST_F(Safety, TvcmdKilledDuringTheCreateLeavesNoVolume) {
    StartMachine();
    Background watcher(Folder, ClientPath(), {"events"});
    ASSERT_EQ(watcher.ReadLine(), "ready");
    {
        HeldProgram create(Folder, ProgramPath("tvcmd"), {"create", "--size", "2G", "--fs", "ntfs", "--letter", "Q"});
        bool held = create.RunUntilSend([&] { return !std::filesystem::is_empty(Folder + "/devices"); }, 40000);
        ASSERT_TRUE(held) << "tvcmd ended or stalled before it asked for the letter of a volume the engine made";
        EXPECT_EQ(Tvcmd(Folder, {"list"}).Out.find("Q:\\"), std::string::npos) << "the disk has no letter yet";
    } // SIGKILL
    ProgramResult seen = watcher.Finish(40000);
    EXPECT_EQ(seen.Out, kCreatedAndRemoved);
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");
    EXPECT_TRUE(std::filesystem::is_empty(Folder + "/devices")) << "the volume's device file outlived it";
}

TEST_F(Safety, SizesPastTheStoreAreRefused) {
    StartMachine();
    struct Case {
        const char *size;
        const char *err; // the tool's own message, before the engine is asked
    } cases[] = {
        {"16E", "tvcmd: --size expects a whole number of bytes with an optional k, m, g or t suffix (got '16E')\n"},
        {"257T", "tvcmd: --size too large (maximum 256 TB)\n"},
        {"16777215T", "tvcmd: --size too large (maximum 256 TB)\n"}, // 2^64 - 2^40 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        ProgramResult created = Tvcmd(Folder, {"create", "--size", c.size, "--fs", "exfat", "--letter", "T"});
        EXPECT_EQ(created.Code, 1);
        EXPECT_EQ(created.Err, c.err);
    }
    EXPECT_EQ(Tvcmd(Folder, {"list"}).Out, "No disks.\n");

    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "N"}).Code, 0);
    ProgramResult grown = Tvcmd(Folder, {"resize", "N", "--size", "257T"});
    EXPECT_EQ(grown.Code, 1);
    EXPECT_EQ(grown.Err, "tvcmd: resize failed: invalid parameters\n");
    EXPECT_NE(Tvcmd(Folder, {"list"}).Out.find("64.0 MB"), std::string::npos) << "the disk keeps its size";
}

TEST_F(Safety, SavingAtShutdownIsRefusedOnADiskWithoutImage) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "R"});
    EXPECT_EQ(marked.Code, 1);
    EXPECT_EQ(marked.Out, "properties refused (err 22)\n"); // ERROR_BAD_COMMAND: STATUS_INVALID_DEVICE_STATE
}

} // namespace
} // namespace e2e
