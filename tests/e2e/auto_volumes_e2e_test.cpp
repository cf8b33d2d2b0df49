// Auto volumes stored, listed and deleted through tvapi on the real engine, and made again
// by the engine when the machine starts.
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

// Drives the stored list of auto volumes through two runs of one machine. The first run adds
// entries, has two refused, lists them and deletes one; the second shows which of the remaining
// ones the engine makes by itself. The order matters, because the image of V has to exist when it
// is created and be gone before the second start. Both runs share Folder, which is what carries
// the list over.
class AutoVolumes : public E2eTest {
protected:
    ProgramResult Client(const std::vector<std::string> &args) { return RunProgram(Folder, ClientPath(), args); }
};

TEST_F(AutoVolumes, StoredListedDeletedAndMadeAgainAtStart) {
    StartMachine();
    EXPECT_EQ(Client({"auto-add", "R", "PLAIN", "-"}).Out, "add: ok\n");
    EXPECT_EQ(Client({"auto-add-ex", "S", "WORK", "\\Docs", "\\Music\\Old"}).Out, "add: ok\n");
    EXPECT_EQ(Client({"auto-add", "T", "GOES", "-"}).Out, "add: ok\n");
    // An image that is gone by the next start: its volume fails, the others come up.
    const std::string image = Root + "/gone.img";
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "exfat"}).Code, 0);
    EXPECT_EQ(Client({"auto-add", "V", "GONE", WindowsPath(image)}).Out, "add: ok\n");
    // Error 87 is ERROR_INVALID_PARAMETER: the folder lacks the leading backslash that those of S
    // have.
    EXPECT_EQ(Client({"auto-add-ex", "U", "BAD", "Docs"}).Out, "add failed (err 87)\n");
    // The system drive's letter is never free at start.
    EXPECT_EQ(Client({"auto-add", "C", "SYSTEM", "-"}).Out, "add failed (err 183)\n");
    // Four entries, so the two refused ones left nothing behind. The text stops at the image of V,
    // whose path depends on Root, and only that much of the output is compared.
    const std::string listed = "4 auto volumes\n"
                               "R: size=67108864 fs=4 label=PLAIN image=(none) folders= record=100\n"
                               "S: size=33554432 fs=2 label=WORK image=(none) folders=\\Docs,\\Music\\Old "
                               "record=133\n"
                               "T: size=67108864 fs=4 label=GOES image=(none) folders= record=99\n"
                               "V: size=67108864 fs=4 label=GONE image=";
    EXPECT_EQ(Client({"auto-list"}).Out.substr(0, listed.size()), listed);
    EXPECT_EQ(Client({"auto-delete", "T"}).Out, "delete: ok\n");
    // Sixteen characters reach just past the line break, to the letter of the first entry.
    EXPECT_EQ(Client({"auto-list"}).Out.substr(0, 16), "3 auto volumes\nR");
    StopMachine();
    std::remove(image.c_str());

    StartMachine();
    ProgramResult r = StatusOnceMade("R");
    ASSERT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find("Virtual size:    64.0 MB (67108864 bytes)"), std::string::npos) << r.Out;
    ProgramResult s = StatusOnceMade("S");
    ASSERT_EQ(s.Code, 0) << s.Err;
    EXPECT_NE(s.Out.find("File system:     fat\n"), std::string::npos) << s.Out;
    // T was deleted and V failed, and status answers 1 for both; only the log below tells that V
    // was tried.
    EXPECT_EQ(Tvcmd(Folder, {"status", "T"}).Code, 1);
    EXPECT_EQ(Tvcmd(Folder, {"status", "V"}).Code, 1);
    // 0xC0000034 is STATUS_OBJECT_NAME_NOT_FOUND, from the image removed between the runs.
    EXPECT_NE(HostLog().find("tvengine: auto volume V: did not start: its image cannot be opened or loaded (status "
                             "0xC0000034)\n"),
              std::string::npos)
        << HostLog();

    EXPECT_EQ(Client({"auto-delete-all"}).Out, "delete all: ok\n");
    EXPECT_EQ(Client({"auto-list"}).Out, "0 auto volumes\n");
}

} // namespace
} // namespace e2e
