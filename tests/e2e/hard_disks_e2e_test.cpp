// Hard-disk emulation through the whole machine: tvcmd asks for a port disk, the system's
// disk stack makes its partition volumes, each lettered partition is a drive mounted by the
// packaged driver of its file system, and a save holds the disk with its partition table.
#include <filesystem>

#include "drive_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class HardDisks : public E2eTest {
protected:
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }
    std::string Path(const std::string &name) const { return Root + "/" + name; }
};

TEST_F(HardDisks, AnNtfsDiskHasItsTableAndTheFilesOfItsDrive) {
    StartMachine();
    ProgramResult made = Tvcmd(Folder, {"create", "--hdd", "--size", "128M", "--fs", "ntfs", "--letter", "H"});
    ASSERT_EQ(made.Code, 0) << made.Err << HostLog();
    std::string name, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'H', name, label)) << HostLog();
    EXPECT_EQ(name, "NTFS");
    ASSERT_TRUE(WaitMountPoint(Drive('H'), true)) << HostLog();
    ASSERT_TRUE(WriteText(Drive('H') + "/hello.txt", "written into a partition\n", true));

    const std::string saved = Path("disk.img"), disk = Path("disk.raw"), part = Path("part.raw");
    ProgramResult save = Tvcmd(Folder, {"save", "H", "--to", saved});
    ASSERT_EQ(save.Code, 0) << save.Err << HostLog();
    ASSERT_TRUE(ExtractVolume(saved, disk));
    // One partition of type 7 from the second sector to the end of the disk.
    ProgramResult table = Shell("sfdisk -d '" + disk + "'");
    ASSERT_EQ(table.Code, 0) << table.Out;
    EXPECT_NE(table.Out.find("label: dos"), std::string::npos) << table.Out;
    EXPECT_NE(table.Out.find("start=           1, size=      262143, type=7"), std::string::npos) << table.Out;
    ASSERT_EQ(Shell("dd if='" + disk + "' of='" + part + "' bs=512 skip=1 status=none").Code, 0);
    ProgramResult listed = Shell("ntfsls -f '" + part + "'");
    EXPECT_EQ(listed.Code, 0) << listed.Out;
    EXPECT_NE(listed.Out.find("hello.txt"), std::string::npos) << listed.Out;

    ProgramResult destroyed = Tvcmd(Folder, {"destroy", "H"});
    EXPECT_EQ(destroyed.Code, 0) << destroyed.Err << HostLog();
    EXPECT_TRUE(WaitMountPoint(Drive('H'), false));
}

// A disk of three 16 MiB partitions from 1 MiB on, made by a partitioning tool, with the
// command that checks the saved table.
struct TableMaker {
    const char *Name;
    std::string Make;
    std::string Check;
};

const TableMaker Makers[] = {
    {"sgdisk", "sgdisk -n 1:2048:+16M -t 1:0700 -n 2:0:+16M -t 2:0700 -n 3:0:+16M -t 3:0700 DISK", "sgdisk -v DISK"},
    {"sfdisk", "printf 'label: dos\\n,16M,6\\n,16M,6\\n,16M,6\\n' | sfdisk DISK", "sfdisk -V DISK"},
};

std::string WithDisk(std::string command, const std::string &disk) {
    for (size_t at; (at = command.find("DISK")) != std::string::npos;) {
        command.replace(at, 4, "'" + disk + "'");
    }
    return command;
}

class ThreePartitions : public HardDisks, public ::testing::WithParamInterface<TableMaker> {};

// A native image holding such a disk loads as a port disk: tvcmd's letter goes to the first
// partition, which is a drive, and the others lose the letters the system gave them (tvcmd
// strips them).
TEST_P(ThreePartitions, ImageLoadsWithItsLetterOnTheFirstPartition) {
    StartMachine();
    const std::string image = Path("three.img"), disk = Path("three.raw");
    ProgramResult made = Shell("truncate -s 64M '" + disk + "' && " + WithDisk(GetParam().Make, disk) +
                               " && mkfs.fat -F 16 --offset 2048 '" + disk +
                               "' 16384 && mkfs.fat -F 16 --offset 34816 '" + disk + "' 16384");
    ASSERT_EQ(made.Code, 0) << made.Out;
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(Shell("dd if='" + disk + "' of='" + image + "' bs=4096 seek=1 conv=notrunc status=none").Code, 0);

    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "F"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err << HostLog();
    std::string name, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'F', name, label)) << HostLog();
    EXPECT_EQ(name, "FAT");
    ASSERT_TRUE(WaitMountPoint(Drive('F'), true)) << HostLog();
    ASSERT_TRUE(WriteText(Drive('F') + "/first.txt", "on the first partition\n", true));
    for (char other : {'G', 'K'}) {
        EXPECT_FALSE(fs::exists(Drive(other)));
    }
    ProgramResult status = Tvcmd(Folder, {"status", "F"});
    EXPECT_EQ(status.Code, 0) << status.Err;

    const std::string saved = Path("saved.img"), savedDisk = Path("saved.raw");
    ASSERT_EQ(Tvcmd(Folder, {"save", "F", "--to", saved}).Code, 0);
    ASSERT_TRUE(ExtractVolume(saved, savedDisk));
    ProgramResult files = Shell("mdir -i '" + savedDisk + "@@1M' ::/");
    EXPECT_NE(files.Out.find("first"), std::string::npos) << files.Out;
    ProgramResult table = Shell(WithDisk(GetParam().Check, savedDisk));
    EXPECT_EQ(table.Code, 0) << table.Out;
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "F"}).Code, 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, ThreePartitions, ::testing::ValuesIn(Makers),
                         [](const ::testing::TestParamInfo<TableMaker> &info) { return std::string(info.param.Name); });

} // namespace
} // namespace e2e
