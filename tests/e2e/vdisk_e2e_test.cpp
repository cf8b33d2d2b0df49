// Virtual disks end to end: VHD and VHDX images made by qemu-img are loaded, changed through
// the drive's folder and saved back into themselves; disks are saved to new VHDX files and new
// VHDX images are created; a loaded VHDX grows with its disk; and a machine killed during a
// VHDX save leaves the old file or the new one. qemu-img checks and reads every file written,
// sfdisk shows its partition, mtools and fsck.fat its file system.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "drive_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct RoundTrip {
    const char *Name;
    const char *Options; // qemu-img convert -O ...
    const char *Format;  // for qemu-img -f
};

class VirtualDisks : public E2eTest {
protected:
    void SaveRoundTrips(const std::vector<RoundTrip> &trips);
    std::string Path(const std::string &name) const { return Root + "/" + name; }
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }

    // A 32 MiB FAT16 volume filling the disk, holding NOTE.TXT, in a raw file.
    void MakeRawVolume(const std::string &raw) {
        ProgramResult made =
            Shell("mkfs.fat -F 16 -n QEMU -C '" + raw + "' 32768 >/dev/null && printf 'from qemu\\n' > '" +
                  Path("note.txt") + "' && mcopy -i '" + raw + "' '" + Path("note.txt") + "' ::NOTE.TXT");
        ASSERT_EQ(made.Code, 0) << made.Out;
    }
    // The virtual disk as qemu-img reads it, after its check found nothing wrong.
    std::string CheckedRaw(const std::string &image, const std::string &format) {
        ProgramResult check = Shell("qemu-img check -f " + format + " '" + image + "'");
        bool checked = check.Out.find("does not support checks") != std::string::npos ||
                       (check.Code == 0 && check.Out.find("No errors were found") != std::string::npos);
        EXPECT_TRUE(checked) << image << ": " << check.Out;
        std::string raw = image + ".raw";
        ProgramResult convert = Shell("qemu-img convert -f " + format + " -O raw '" + image + "' '" + raw + "'");
        EXPECT_EQ(convert.Code, 0) << convert.Out;
        return raw;
    }
    // The virtual disk as qemu-img reads it now, or "" while a save is changing it in place (its
    // log is then in use, which only a writer may replay): for polling a disk that is being saved.
    std::string RawBetweenSaves(const std::string &image, const std::string &format) {
        std::string raw = image + ".raw";
        ProgramResult convert = Shell("qemu-img convert -f " + format + " -O raw '" + image + "' '" + raw + "'");
        return convert.Code == 0 ? raw : "";
    }
    std::string VirtualSize(const std::string &image, const std::string &format) {
        ProgramResult info = Shell("qemu-img info -f " + format + " '" + image + "' | grep 'virtual size'");
        return info.Out;
    }
    // The file of a FAT volume at byte offset of an image.
    std::string FatText(const std::string &raw, unsigned long long offset, const std::string &file) {
        return Shell("mtype -i '" + raw + "@@" + std::to_string(offset) + "' ::" + file).Out;
    }
};

// Saved in place, the disk keeps the image's format: the file written through the drive and the
// one qemu put there are both in it, and qemu-img finds nothing wrong.
void VirtualDisks::SaveRoundTrips(const std::vector<RoundTrip> &trips) {
    StartMachine();
    const std::string raw = Path("volume.raw");
    MakeRawVolume(raw);
    for (const RoundTrip &trip : trips) {
        SCOPED_TRACE(trip.Name);
        const std::string image = Path(std::string(trip.Name) + ".img");
        ASSERT_EQ(
            Shell("qemu-img convert -f raw -O " + std::string(trip.Options) + " '" + raw + "' '" + image + "'").Code,
            0);
        ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "R"});
        ASSERT_EQ(loaded.Code, 0) << loaded.Err;
        ASSERT_TRUE(WaitMountPoint(Drive('R'), true)) << HostLog();
        ASSERT_TRUE(WriteText(Drive('R') + "/ADDED.TXT", std::string("through the drive: ") + trip.Name + "\n", true));
        ProgramResult saved = Tvcmd(Folder, {"save", "R"});
        ASSERT_EQ(saved.Code, 0) << saved.Err;
        EXPECT_EQ(saved.Out, "Saved [R]\n");
        // Again, with nothing changed.
        ASSERT_EQ(Tvcmd(Folder, {"save", "R"}).Code, 0);
        ASSERT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);

        std::string back = CheckedRaw(image, trip.Format);
        EXPECT_EQ(fs::file_size(back), fs::file_size(raw));
        EXPECT_EQ(FatText(back, 0, "NOTE.TXT"), "from qemu\n");
        EXPECT_EQ(FatText(back, 0, "ADDED.TXT"), std::string("through the drive: ") + trip.Name + "\n");
    }
}

TEST_F(VirtualDisks, VhdImagesQemuMadeAreSavedBackIntoThemselves) {
    SaveRoundTrips(
        {{"vhd-dynamic", "vpc -o force_size=on", "vpc"}, {"vhd-fixed", "vpc -o subformat=fixed,force_size=on", "vpc"}});
}

TEST_F(VirtualDisks, VhdxImagesQemuMadeAreSavedBackIntoThemselves) {
    SaveRoundTrips({{"vhdx-1M", "vhdx -o block_size=1M", "vhdx"},
                    {"vhdx-32M", "vhdx -o block_size=32M", "vhdx"},
                    {"vhdx-256M", "vhdx -o block_size=256M", "vhdx"}});
}

// Automatic saves write a loaded VHDX back too: autoflush while the machine runs, and the save
// at shutdown.
TEST_F(VirtualDisks, AutoflushAndShutdownSaveIntoTheVhdx) {
    StartMachine();
    const std::string raw = Path("volume.raw"), image = Path("auto.vhdx");
    MakeRawVolume(raw);
    ASSERT_EQ(Shell("qemu-img convert -f raw -O vhdx '" + raw + "' '" + image + "'").Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "R"}).Code, 0);
    ASSERT_TRUE(WaitMountPoint(Drive('R'), true));
    ASSERT_TRUE(WriteText(Drive('R') + "/FLUSHED.TXT", "by autoflush\n", true));
    ProgramResult armed = RunProgram(Folder, ClientPath(), {"autoflush", "R", "1", "3"});
    ASSERT_EQ(armed.Code, 0) << armed.Out << armed.Err;
    std::string flushed;
    for (int i = 0; i < 100 && flushed != "by autoflush\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string raw = RawBetweenSaves(image, "vhdx");
        flushed = raw.empty() ? "" : FatText(raw, 0, "FLUSHED.TXT");
    }
    EXPECT_EQ(flushed, "by autoflush\n");
    ASSERT_EQ(RunProgram(Folder, ClientPath(), {"autoflush", "R", "0", "0"}).Code, 0);
    // An autoflush under way when it was turned off still takes the drive down and up
    // again to flush it: the next file goes in once that is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(WaitMountPoint(Drive('R'), true));

    ASSERT_TRUE(WriteText(Drive('R') + "/SHUTDOWN.TXT", "at shutdown\n", true));
    ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "R"});
    ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
    StopMachine();
    std::string back = CheckedRaw(image, "vhdx");
    EXPECT_EQ(FatText(back, 0, "SHUTDOWN.TXT"), "at shutdown\n");
    EXPECT_EQ(FatText(back, 0, "NOTE.TXT"), "from qemu\n");
}

// A disk saved to a new VHDX and a VHDX created empty: the volume behind one MBR partition at
// 2 MiB, typed after its file system, the virtual size 2 MiB larger than the volume.
TEST_F(VirtualDisks, NewVhdxFilesHoldTheVolumeInOnePartition) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).Code, 0);
    ASSERT_TRUE(WaitMountPoint(Drive('R'), true));
    ASSERT_TRUE(WriteText(Drive('R') + "/KEPT.TXT", "in the new vhdx\n", true));
    const std::string vhdx = Path("Saved.VHDX"), native = Path("saved.img");
    ProgramResult saved = Tvcmd(Folder, {"save", "R", "--to", vhdx});
    ASSERT_EQ(saved.Code, 0) << saved.Err;
    EXPECT_EQ(saved.Out, "Saved [R] to " + vhdx + "\n");
    ASSERT_EQ(Tvcmd(Folder, {"save", "R", "--to", native}).Code, 0);
    ProgramResult refused = Tvcmd(Folder, {"save", "R", "--to", Path("old.vhd")});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_EQ(refused.Err, "tvcmd: new virtual hard disks are written as VHDX; use a .vhdx name\n"
                           "tvcmd: save failed: invalid parameters\n");

    EXPECT_NE(VirtualSize(vhdx, "vhdx").find("(69206016 bytes)"), std::string::npos) << VirtualSize(vhdx, "vhdx");
    std::string raw = CheckedRaw(vhdx, "vhdx");
    ProgramResult dump = Shell("sfdisk -d '" + raw + "'");
    EXPECT_NE(dump.Out.find("start=        4096, size=      131072, type=c"), std::string::npos) << dump.Out;
    ASSERT_TRUE(ExtractVolume(native, Path("native.vol")));
    ProgramResult same = Shell("cmp -i 2097152:0 '" + raw + "' '" + Path("native.vol") + "'");
    EXPECT_EQ(same.Code, 0) << same.Out;
    EXPECT_EQ(FatText(raw, 2 << 20, "KEPT.TXT"), "in the new vhdx\n");

    const std::string made = Path("made.vhdx");
    ProgramResult created =
        Tvcmd(Folder, {"create-image", made, "--size", "64M", "--fs", "fat32", "--volume-label", "NEW"});
    ASSERT_EQ(created.Code, 0) << created.Err;
    EXPECT_EQ(created.Out, "Created image " + made + "\n");
    EXPECT_NE(VirtualSize(made, "vhdx").find("(69206016 bytes)"), std::string::npos);
    std::string madeRaw = CheckedRaw(made, "vhdx");
    EXPECT_NE(Shell("sfdisk -d '" + madeRaw + "'").Out.find("start=        4096, size=      131072, type=c"),
              std::string::npos);
    ProgramResult volume = Shell("dd if='" + madeRaw + "' of='" + Path("made.vol") +
                                 "' bs=1M skip=2 status=none && fsck.fat -n '" + Path("made.vol") + "'");
    EXPECT_EQ(volume.Code, 0) << volume.Out;
    ProgramResult again = Tvcmd(Folder, {"create-image", made, "--size", "64M", "--fs", "fat32"});
    EXPECT_EQ(again.Err, "tvcmd: " + made +
                             " is already there; create-image makes only new files\n"
                             "tvcmd: create-image failed: already exists\n");
    ProgramResult loaded = Tvcmd(Folder, {"load", made, "--letter", "S"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    std::string name, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'S', name, label));
    EXPECT_EQ(name, "FAT32");
    EXPECT_EQ(label, "NEW");
}

// A loaded VHDX grows with its disk at the next save; a GPT disk cannot, and says so.
TEST_F(VirtualDisks, ResizedDiskGrowsItsVhdx) {
    StartMachine();
    const std::string image = Path("grow.vhdx");
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "ntfs"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "R"}).Code, 0);
    // The disk grows, and the NTFS volume on it with it.
    ProgramResult resized = Tvcmd(Folder, {"resize", "R", "--size", "96M"});
    EXPECT_EQ(resized.Code, 0) << resized.Err;
    ASSERT_EQ(Tvcmd(Folder, {"save", "R"}).Code, 0);
    EXPECT_NE(VirtualSize(image, "vhdx").find("(102760448 bytes)"), std::string::npos) << VirtualSize(image, "vhdx");
    std::string raw = CheckedRaw(image, "vhdx");
    ProgramResult dump = Shell("sfdisk -d '" + raw + "'");
    EXPECT_NE(dump.Out.find("start=        4096, size=      196608, type=7"), std::string::npos) << dump.Out;
    // The whole partition is a sound volume of the grown size (its last sector keeps the spare
    // boot sector).
    ProgramResult ntfs =
        Shell("dd if='" + raw + "' of='" + Path("grow.vol") + "' bs=1M skip=2 count=96 status=none && ntfsfix -n '" +
              Path("grow.vol") + "' && ntfsinfo -m '" + Path("grow.vol") + "'");
    EXPECT_EQ(ntfs.Code, 0) << ntfs.Out;
    EXPECT_NE(ntfs.Out.find("Volume Size in Clusters: 24575"), std::string::npos) << ntfs.Out;

    // A volume of its own behind a GPT.
    const std::string gpt = Path("gpt.raw"), volume = Path("gpt.vol");
    ASSERT_EQ(Shell("truncate -s 64M '" + volume + "' && mkntfs -Q -F '" + volume +
                    "' >/dev/null && truncate -s 80M '" + gpt + "' && sgdisk -n 1:2048:133119 -t 1:0700 '" + gpt +
                    "' >/dev/null && dd if='" + volume + "' of='" + gpt +
                    "' bs=1M seek=1 count=64 conv=notrunc status=none && qemu-img convert -f raw -O vhdx '" + gpt +
                    "' '" + Path("gpt.vhdx") + "'")
                  .Code,
              0);
    ASSERT_EQ(Tvcmd(Folder, {"load", Path("gpt.vhdx"), "--letter", "S"}).Code, 0);
    ProgramResult refused = Tvcmd(Folder, {"resize", "S", "--size", "96M"});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_NE(
        refused.Err.find("tvcmd: this image cannot be grown in place; save the disk as a new .vhdx and use that\n"),
        std::string::npos)
        << refused.Err;
}

// Killed at random moments of a save into its own VHDX, the machine leaves a file qemu-img
// accepts, holding the volume before the save or after it.
TEST_F(VirtualDisks, AMachineKilledDuringAVhdxSaveLeavesTheOldFileOrTheNew) {
    const std::string raw = Path("volume.raw"), image = Path("killed.vhdx");
    MakeRawVolume(raw);
    ASSERT_EQ(Shell("qemu-img convert -f raw -O vhdx -o block_size=1M '" + raw + "' '" + image + "'").Code, 0);
    std::mt19937 random((unsigned)std::chrono::steady_clock::now().time_since_epoch().count());
    std::string before = "from qemu\n";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Machine machine(Folder);
        ASSERT_TRUE(machine.Start()) << HostLog();
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "R"}).Code, 0);
        ASSERT_TRUE(WaitMountPoint(Drive('R'), true));
        // The note is written anew, not truncated in place: the FAT drive's driver loses the
        // clusters of a file truncated while it is open, so the volume would be damaged before
        // any save.
        std::string after = "round " + std::to_string(round) + "\n";
        ASSERT_EQ(::unlink((Drive('R') + "/NOTE.TXT").c_str()), 0);
        ASSERT_TRUE(WriteText(Drive('R') + "/NOTE.TXT", after, true));
        auto started = std::chrono::steady_clock::now();
        Background save(Folder, ProgramPath("tvcmd"), {"save", "R"});
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
        pid_t pid = PidOnFile(Folder);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        auto waited = std::chrono::steady_clock::now() - started;
        machine.Stop();
        save.Finish();
        // Killed before it reached the machine, tvcmd starts one of its own: it goes too.
        if (pid_t started = PidOnFile(Folder); started > 0 && started != pid && ::kill(started, SIGTERM) == 0) {
            ASSERT_TRUE(WaitGone(started, 20000));
        }
        // The next start clears the mounts the killed machine left.
        for (const auto &entry : fs::directory_iterator(Root))
            if (entry.path().filename().string().find(".tvsave-") != std::string::npos)
                fs::remove(entry.path());
        std::string back = CheckedRaw(image, "vhdx");
        ProgramResult sound = Shell("fsck.fat -n '" + back + "'");
        EXPECT_EQ(sound.Code, 0) << sound.Out;
        std::string note = FatText(back, 0, "NOTE.TXT");
        EXPECT_TRUE(note == before || note == after) << note << " after " << waited.count() / 1000000 << " ms";
        before = note;
    }
    StartMachine();
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "R"});
    EXPECT_EQ(loaded.Code, 0) << loaded.Err;
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    StopMachine();
}

} // namespace
} // namespace e2e
