// tvlegacy beside the real tvcmd: the old switches make and remove a disk, and tvcmd's exit
// codes and messages come through.
#include "e2e_support.h"

namespace e2e {
namespace {

class Legacy : public E2eTest {};

// What tvlegacy writes to standard error ahead of the text that comes from tvcmd; the checks
// compare it to the last byte.
const char DeprecationLine[] = "This CLI is deprecated. Use tvcmd -- same grammar as Linux/macOS.\n";

TEST_F(Legacy, OldSwitchesDriveTheRealControlTool) {
    StartMachine();
    ProgramResult added = RunProgram(Folder, ProgramPath("tvlegacy"), {"/ADD:R", "/SIZE:64M", "/FS:exfat"});
    EXPECT_EQ(added.Code, 0) << added.Err;
    EXPECT_EQ(added.Err, DeprecationLine);
    EXPECT_EQ(added.Out, "Created [R]: R: mounted at R:\\\n");
    EXPECT_EQ(Tvcmd(Folder, {"status", "R"}).Code, 0);

    // R is taken and neither run names a file system. The test leaves open which cause is
    // reported: tvlegacy must give the code and text that tvcmd gives for the same request.
    ProgramResult taken = RunProgram(Folder, ProgramPath("tvlegacy"), {"/add:R", "/size:64M"});
    ProgramResult direct = Tvcmd(Folder, {"create", "--letter", "R", "--size", "64M"});
    EXPECT_EQ(taken.Code, direct.Code);
    EXPECT_EQ(taken.Code, 1);
    EXPECT_EQ(taken.Err, DeprecationLine + direct.Err);

    ProgramResult removed = RunProgram(Folder, ProgramPath("tvlegacy"), {"/del:R", "/force"});
    EXPECT_EQ(removed.Code, 0) << removed.Err;
    // The disk went in the step before, so this removal fails, and the expected text comes from
    // tvcmd run on the same empty letter.
    ProgramResult gone = RunProgram(Folder, ProgramPath("tvlegacy"), {"/del:R"});
    EXPECT_EQ(gone.Code, 1);
    EXPECT_EQ(gone.Err, DeprecationLine + Tvcmd(Folder, {"destroy", "R"}).Err);

    ProgramResult usage = RunProgram(Folder, ProgramPath("tvlegacy"), {});
    EXPECT_EQ(usage.Code, 1);
    ProgramResult tvcmdUsage = Tvcmd(Folder, {});
    EXPECT_EQ(usage.Out + usage.Err, std::string(DeprecationLine) + tvcmdUsage.Out + tvcmdUsage.Err);
}

} // namespace
} // namespace e2e
