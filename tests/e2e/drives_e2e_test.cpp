// Drives are folders: a lettered volume is mounted by the packaged driver of its file
// system at $TELLVANE_HOME/drives/X, over the machine's own device file. Files made there
// with ordinary calls are in the volume: a saved image passes the outside checker and
// holds them, a shutdown writes them out before the disk is saved, a killed driver leaves
// a dismounted volume that mounts again, and a lock of a volume in use answers busy.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "drive_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct DriveCase {
    const char *Name;
    const char *Fs;   // tvcmd's name; empty: a FAT16 volume made by mkfs.fat into a native image
    const char *Size; // of the volume
    const char *FileSystem;
    const char *Checker; // run on the saved volume: exit code 0 when it is clean
    const char *Load;    // written and read back under CRC-32C by fio
};

const DriveCase Cases[] = {
    {"Ntfs", "ntfs", "256M", "NTFS", "ntfsfix -n", "48M"},
    {"ExFat", "exfat", "256M", "exFAT", "fsck.exfat -n", "64M"},
    {"Fat32", "fat32", "256M", "FAT32", "fsck.fat -n", "64M"},
    {"Fat16", "", "128M", "FAT", "fsck.fat -n", "64M"},
};

class Drives : public E2eTest, public ::testing::WithParamInterface<DriveCase> {
protected:
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }
    std::string Path(const std::string &name) const { return Root + "/" + name; }

    // Makes the case's volume at letter R and expects its drive mounted.
    void MakeVolume(const DriveCase &c) {
        if (*c.Fs != '\0') {
            ProgramResult made = Tvcmd(Folder, {"create", "--size", c.Size, "--fs", c.Fs, "--letter", "R"});
            ASSERT_EQ(made.Code, 0) << made.Err;
        } else {
            std::string image = Path("fat16.img"), volume = Path("fat16.vol");
            ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", c.Size, "--fs", "fat32"}).Code, 0);
            ProgramResult made = Shell("mkfs.fat -F 16 -C '" + volume + "' 131072 && dd if='" + volume + "' of='" +
                                       image + "' bs=4096 seek=1 conv=notrunc status=none");
            ASSERT_EQ(made.Code, 0) << made.Out;
            ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "R"});
            ASSERT_EQ(loaded.Code, 0) << loaded.Err;
        }
        std::string name, label;
        ASSERT_TRUE(FileSystemOf(Folder, 'R', name, label));
        EXPECT_EQ(name, c.FileSystem);
        ASSERT_TRUE(IsMountPoint(Drive('R'))) << HostLog();
    }
    // What the case's checker finds wrong with a saved volume; empty when it is clean.
    std::string Findings(const DriveCase &c, const std::string &volume) {
        ProgramResult check = Shell(std::string(c.Checker) + " '" + volume + "'");
        return check.Code == 0 ? "" : "code " + std::to_string(check.Code) + ": " + check.Out;
    }
};

TEST_P(Drives, FilesMadeInTheFolderAreInTheSavedImage) {
    const DriveCase &c = GetParam();
    StartMachine();
    MakeVolume(c);
    const std::string r = Drive('R');

    // Ordinary file calls: folders, a copy, a rename, an overwrite, a delete.
    fs::create_directories(r + "/docs/deep");
    ASSERT_TRUE(WriteText(Path("source.txt"), std::string(300000, 's') + "end\n"));
    ASSERT_TRUE(WriteText(r + "/docs/copy.txt", ReadWholeFile(Path("source.txt"))));
    ASSERT_TRUE(WriteText(r + "/docs/first.txt", "first version\n"));
    fs::rename(r + "/docs/first.txt", r + "/docs/deep/renamed.txt");
    {
        // In place and longer, without truncating.
        std::fstream over(r + "/docs/deep/renamed.txt", std::ios::in | std::ios::out | std::ios::binary);
        over << "second version, longer\n";
    }
    // Rewritten in place (an open that truncates), shorter and longer than a cluster; and
    // replaced by a new file renamed over the old one, or by deleting the old one first.
    const std::string many(70000, 'm');
    ASSERT_TRUE(WriteText(r + "/docs/shrunk.txt", many));
    ASSERT_TRUE(WriteText(r + "/docs/shrunk.txt", "shrunk\n"));
    ASSERT_TRUE(WriteText(r + "/docs/grown.txt", "short\n"));
    ASSERT_TRUE(WriteText(r + "/docs/grown.txt", many));
    ASSERT_TRUE(WriteText(r + "/docs/replaced.txt", many));
    ASSERT_TRUE(WriteText(r + "/docs/replaced.new", "replaced\n"));
    fs::rename(r + "/docs/replaced.new", r + "/docs/replaced.txt");
    ASSERT_TRUE(WriteText(r + "/docs/rewritten.txt", "short\n"));
    fs::remove(r + "/docs/rewritten.txt");
    ASSERT_TRUE(WriteText(r + "/docs/rewritten.txt", many));
    ASSERT_TRUE(WriteText(r + "/gone.txt", "soon gone\n"));
    fs::remove(r + "/gone.txt");
    EXPECT_FALSE(fs::exists(r + "/gone.txt"));
    EXPECT_EQ(ReadWholeFile(r + "/docs/copy.txt"), ReadWholeFile(Path("source.txt")));
    // Listing the folders, as any file manager does.
    std::set<std::string> listed;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(r + "/docs"))
        listed.insert(fs::relative(entry.path(), r).string());
    EXPECT_EQ(listed, (std::set<std::string>{"docs/copy.txt", "docs/deep", "docs/deep/renamed.txt", "docs/grown.txt",
                                             "docs/replaced.txt", "docs/rewritten.txt", "docs/shrunk.txt"}));

    ProgramResult load = Shell(std::string("fio --name=load --filename='") + r + "/load.bin' --size=" + c.Load +
                               " --bs=1M --rw=write --ioengine=psync --verify=crc32c --do_verify=1 "
                               "--verify_fatal=1 --verify_state_save=0 --end_fsync=1");
    EXPECT_EQ(load.Code, 0) << load.Out;
    EXPECT_NE(load.Out.find("err= 0"), std::string::npos) << load.Out;
    fs::remove(r + "/load.bin");

    // A save while the drive is mounted: the engine flushes the file system first.
    const std::string saved = Path("saved.img");
    ProgramResult save = Tvcmd(Folder, {"save", "R", "--to", saved});
    ASSERT_EQ(save.Code, 0) << save.Err;
    ASSERT_TRUE(ExtractVolume(saved, Path("saved.vol")));
    EXPECT_EQ(Findings(c, Path("saved.vol")), "");

    // The image holds the files: loaded again at another letter, its drive shows them.
    ProgramResult loaded = Tvcmd(Folder, {"load", saved, "--letter", "Y"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    ASSERT_TRUE(IsMountPoint(Drive('Y')));
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/copy.txt"), ReadWholeFile(Path("source.txt")));
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/deep/renamed.txt"), "second version, longer\n");
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/replaced.txt"), "replaced\n");
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/rewritten.txt"), many);
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/shrunk.txt"), "shrunk\n");
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/docs/grown.txt"), many);
    EXPECT_TRUE(fs::is_directory(Drive('Y') + "/docs/deep"));
    EXPECT_FALSE(fs::exists(Drive('Y') + "/gone.txt"));

    // Destroying the disks takes their drives away.
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "Y"}).Code, 0);
    EXPECT_FALSE(IsMountPoint(r));
    StopMachine();
    EXPECT_FALSE(IsMountPoint(Folder + "/devices"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Drives, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<DriveCase> &info) { return info.param.Name; });

// The FAT driver damages a file changed in place (a truncation with a handle open, a write
// past the end of a small file or past the end with a gap, two handles on an empty file); the
// drive's folder is the machine's layer over it, which gives it only whole new files. Each
// row changes a file with ordinary calls; the saved volume is clean and holds exactly the
// new contents, and nothing else.
struct Rewrite {
    const char *Name;
    std::string Before; // the file's contents before the change; none when empty
    std::function<bool(const std::string &path)> Change;
    std::string After;
};

std::string Pattern(size_t bytes, char seed) {
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; i++)
        text[i] = (char)('a' + (i * 7 + seed + i / 251) % 26);
    return text;
}

bool WriteAt(int fd, const std::string &text, off_t at) {
    return ::pwrite(fd, text.data(), text.size(), at) == (ssize_t)text.size();
}

class FatDrives : public Drives {};

TEST_P(FatDrives, FilesRewrittenInPlaceAreWholeInTheSavedImage) {
    const DriveCase &c = GetParam();
    const std::string big = Pattern(90000, 1), other = Pattern(7000, 2);
    const Rewrite rows[] = {
        {"shell_shorter", big, [](const std::string &p) { return Shell("printf 'short\\n' > '" + p + "'").Code == 0; },
         "short\n"},
        {"shell_longer", "tiny\n", [&](const std::string &p) { return WriteText(p, big); }, big},
        {"cp_over", big,
         [&](const std::string &p) {
             return WriteText(p + ".src", other) &&
                    Shell("cp '" + p + ".src' '" + p + "' && rm '" + p + ".src'").Code == 0;
         },
         other},
        {"ftruncate_with_another_handle_open", big,
         [&](const std::string &p) {
             int a = ::open(p.c_str(), O_RDWR | O_CLOEXEC), b = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             char seen[5] = {};
             bool done = a >= 0 && b >= 0 && ::ftruncate(a, 3000) == 0 && WriteAt(a, "tail!", 2998) &&
                         ::pread(b, seen, 5, 2998) == 5 && std::string(seen, 5) == "tail!";
             done = ::close(a) == 0 && done;
             return ::close(b) == 0 && done;
         },
         big.substr(0, 2998) + "tail!"},
        {"appended_to_a_small_file", "small\n",
         [](const std::string &p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             bool done = fd >= 0 && ::write(fd, "more\n", 5) == 5;
             return ::close(fd) == 0 && done;
         },
         "small\nmore\n"},
        {"written_past_the_end", "start\n",
         [](const std::string &p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
             bool done = fd >= 0 && WriteAt(fd, "far", 20000);
             return ::close(fd) == 0 && done;
         },
         "start\n" + std::string(20000 - 6, '\0') + "far"},
        {"two_handles_on_an_empty_file", "",
         [&](const std::string &p) {
             int a = ::open(p.c_str(), O_RDWR | O_CLOEXEC), b = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
             bool done = a >= 0 && b >= 0 && WriteAt(a, other, 0) && WriteAt(b, "end", (off_t)other.size());
             done = ::close(a) == 0 && done;
             return ::close(b) == 0 && done;
         },
         other + "end"},
        // The driver reads a file's bytes through the device's cache and writes long runs past
        // it: a read after such a write must not find the device's old pages.
        {"read_then_overwritten_past_the_device_cache", big,
         [&](const std::string &p) {
             int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
             char seen[100] = {};
             auto readFromTheDriver = [&] {
                 return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && ::pread(fd, seen, 100, 5000) == 100;
             };
             bool done = fd >= 0 && readFromTheDriver() && std::string(seen, 100) == big.substr(5000, 100) &&
                         WriteAt(fd, Pattern(65536, 3), 0) && readFromTheDriver() &&
                         std::string(seen, 100) == Pattern(65536, 3).substr(5000, 100);
             return ::close(fd) == 0 && done;
         },
         Pattern(65536, 3) + big.substr(65536)},
    };
    StartMachine();
    MakeVolume(c);
    const std::string r = Drive('R');
    for (const Rewrite &row : rows)
        ASSERT_TRUE(WriteText(r + "/" + row.Name, row.Before)) << row.Name;
    for (const Rewrite &row : rows) {
        EXPECT_TRUE(row.Change(r + "/" + row.Name)) << row.Name << ": " << std::strerror(errno);
        EXPECT_EQ(ReadWholeFile(r + "/" + row.Name), row.After) << row.Name;
    }
    const std::string saved = Path("rewritten.img"), volume = Path("rewritten.vol");
    ProgramResult save = Tvcmd(Folder, {"save", "R", "--to", saved});
    ASSERT_EQ(save.Code, 0) << save.Err;
    ASSERT_TRUE(ExtractVolume(saved, volume));
    EXPECT_EQ(Findings(c, volume), "");
    ProgramResult listed = Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + volume + "' ::/ | sort");
    std::string names;
    for (const Rewrite &row : rows)
        names += std::string("::/") + row.Name + "\n";
    ProgramResult expected = Shell("printf '" + names + "' | sort");
    EXPECT_EQ(listed.Out, expected.Out);
    for (const Rewrite &row : rows) {
        ProgramResult typed = Shell("MTOOLS_SKIP_CHECK=1 mtype -i '" + volume + "' ::/" + row.Name);
        EXPECT_EQ(typed.Out, row.After) << row.Name;
    }
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

INSTANTIATE_TEST_SUITE_P(Fat, FatDrives, ::testing::Values(Cases[2], Cases[3]),
                         [](const ::testing::TestParamInfo<DriveCase> &info) { return info.param.Name; });

class DriveLife : public Drives {};

TEST_F(DriveLife, FilesWrittenBeforeTheShutdownAreInTheImageSavedAtShutdown) {
    for (const char *fs : {"ntfs", "exfat", "fat32"}) {
        SCOPED_TRACE(fs);
        StartMachine();
        const std::string image = Path(std::string(fs) + ".img");
        ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "128M", "--fs", fs}).Code, 0);
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
        ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"});
        ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
        fs::create_directories(Drive('S') + "/kept");
        ASSERT_TRUE(WriteText(Drive('S') + "/kept/last.txt", "written just before the shutdown\n"));
        StopMachine();
        EXPECT_FALSE(IsMountPoint(Drive('S')));
        EXPECT_EQ(LoopsLeftOver(Folder), "");

        StartMachine();
        ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
        EXPECT_EQ(ReadWholeFile(Drive('S') + "/kept/last.txt"), "written just before the shutdown\n");
        StopMachine();
    }
}

// The memory a volume holds for its data, from tvcmd status ("Allocated: 6.0 MB (3 pages)",
// pages of 2 MiB); 0 when it cannot be read.
unsigned long long AllocatedBytes(const std::string &folder, const char *letter) {
    ProgramResult status = Tvcmd(folder, {"status", letter});
    size_t at = status.Out.find("Allocated:");
    at = at == std::string::npos ? at : status.Out.find('(', at);
    return at == std::string::npos ? 0 : std::stoull(status.Out.substr(at + 1)) << 21;
}

// A dynamic volume with discard gives back the memory of deleted files: an NTFS drive's
// fstrim reaches the engine as trims within seconds, and the clusters an exFAT drive frees are
// found by the engine's reclaim (exfat-fuse answers no trim). The files kept stay whole.
TEST_F(DriveLife, DeletedFilesGiveTheirMemoryBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "ntfs-3g trims only a block device, and only a machine run by root mounts one";
    struct Case {
        const char *Fs;
        bool Trim; // run fstrim after the delete
        const char *Checker;
        // How long the memory may take to come back, at the test machine's clock: after a
        // trim the release thread's 5 s age and 5 s period; without one the reclaim's 20 s
        // wait and its two reads 10 s apart besides.
        std::chrono::seconds Within;
    } cases[] = {{"ntfs", true, "ntfsfix -n", std::chrono::seconds(5)},
                 {"exfat", false, "fsck.exfat -n", std::chrono::seconds(60)}};
    std::string kept(8 << 20, '\0');
    std::mt19937 random(60);
    for (char &byte : kept)
        byte = (char)random();
    StartMachine();
    const std::string r = Drive('R');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Fs);
        ProgramResult made =
            Tvcmd(Folder, {"create", "--size", "256M", "--fs", c.Fs, "--letter", "R", "--dynamic", "--trim"});
        ASSERT_EQ(made.Code, 0) << made.Err;
        ASSERT_TRUE(WriteText(r + "/kept.bin", kept, true));
        ASSERT_TRUE(WriteText(r + "/gone.bin", std::string(96 << 20, 'x'), true));
        const unsigned long long full = AllocatedBytes(Folder, "R");
        EXPECT_GE(full, 96ull << 20);
        fs::remove(r + "/gone.bin");
        if (c.Trim) {
            ProgramResult trimmed = Shell("fstrim '" + r + "'");
            EXPECT_EQ(trimmed.Code, 0) << trimmed.Out;
        }
        unsigned long long now = full;
        for (auto until = std::chrono::steady_clock::now() + c.Within;
             now + (64ull << 20) > full && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(200)))
            now = AllocatedBytes(Folder, "R");
        EXPECT_LE(now + (64ull << 20), full) << HostLog();

        const std::string saved = Path(std::string(c.Fs) + ".img"), volume = Path(std::string(c.Fs) + ".vol");
        ASSERT_EQ(Tvcmd(Folder, {"save", "R", "--to", saved}).Code, 0);
        ASSERT_TRUE(ExtractVolume(saved, volume));
        ProgramResult check = Shell(std::string(c.Checker) + " '" + volume + "'");
        EXPECT_EQ(check.Code, 0) << check.Out;
        ASSERT_EQ(Tvcmd(Folder, {"load", saved, "--letter", "Y"}).Code, 0);
        EXPECT_TRUE(ReadWholeFile(Drive('Y') + "/kept.bin") == kept);
        EXPECT_FALSE(fs::exists(Drive('Y') + "/gone.bin"));
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "Y"}).Code, 0);
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
    }
    StopMachine();
}

TEST_F(DriveLife, AKilledDriverLeavesTheVolumeDismountedAndANewMountWorks) {
    struct Case {
        const char *Fs;
        const char *FileSystem;
        // The folder the killed driver mounts, below the state folder.
        const char *Killed;
    } cases[] = {{"exfat", "exFAT", "/drives/R"}, {"fat32", "FAT32", "/drives/R"}};
    // How many dismounts the host log reports (it is written as the machine goes).
    auto dismounts = [this] {
        const std::string said = "the volume is dismounted", log = HostLog();
        int count = 0;
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
            count++;
        return count;
    };
    StartMachine();
    const std::string r = Drive('R');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Fs);
        ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "128M", "--fs", c.Fs, "--letter", "R"}).Code, 0);
        ASSERT_TRUE(WriteText(r + "/before.txt", "written and synced\n", true));
        ASSERT_EQ(Tvcmd(Folder, {"save", "R", "--to", Path("synced.img")}).Code, 0); // the FAT's own flush
        pid_t driver = DriverOf(Folder + c.Killed);
        ASSERT_GT(driver, 0);
        const int before = dismounts();
        ASSERT_EQ(::kill(driver, SIGKILL), 0);
        // The stand-in sees the driver go: the volume is dismounted and the folder detached.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dismounts() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(dismounts(), before + 1) << HostLog();
        EXPECT_TRUE(WaitMountPoint(r, false)) << HostLog();
        // The next open of the volume mounts it again, with a new driver.
        std::string name, label;
        ASSERT_TRUE(FileSystemOf(Folder, 'R', name, label));
        EXPECT_EQ(name, c.FileSystem);
        ASSERT_TRUE(WaitMountPoint(r, true)) << HostLog();
        EXPECT_NE(DriverOf(Folder + c.Killed), driver);
        EXPECT_EQ(ReadWholeFile(r + "/before.txt"), "written and synced\n");
        ASSERT_TRUE(WriteText(r + "/after.txt", "written by the new driver\n", true));
        EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
        EXPECT_FALSE(fs::exists(r));
        EXPECT_EQ(LoopsLeftOver(Folder), "") << "the killed driver's loop device, and the new one's";
    }
}

// A drive with a file open in its folder cannot be unmounted for the save's flush: its driver
// syncs instead, and what it wrote reaches the volume before the save reads it. The FAT
// driver's sync leaves its writes in the device file's page cache.
TEST_F(DriveLife, ASaveWhileAFileIsOpenInTheFolderHoldsWhatTheDriveWrote) {
    const DriveCase &c = Cases[2];
    ASSERT_STREQ(c.Name, "Fat32");
    StartMachine();
    MakeVolume(c);
    const std::string r = Drive('R');
    int held = ::open((r + "/held.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_TRUE(WriteText(r + "/new.txt", "written while another file is open\n", true));
    const std::string saved = Path("held.img");
    ProgramResult save = Tvcmd(Folder, {"save", "R", "--to", saved});
    ::close(held);
    ASSERT_EQ(save.Code, 0) << save.Err;
    ASSERT_TRUE(ExtractVolume(saved, Path("held.vol")));
    EXPECT_EQ(Findings(c, Path("held.vol")), "");
    ProgramResult loaded = Tvcmd(Folder, {"load", saved, "--letter", "Y"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    ASSERT_TRUE(IsMountPoint(Drive('Y')));
    EXPECT_EQ(ReadWholeFile(Drive('Y') + "/new.txt"), "written while another file is open\n");
    EXPECT_TRUE(fs::exists(Drive('Y') + "/held.txt"));
}

TEST_F(DriveLife, AVolumeWithAFileOpenInItsFolderIsBusyUnlessForced) {
    StartMachine();
    for (const char *fs : {"ntfs", "fat32"}) {
        ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "128M", "--fs", fs, "--letter", "R"}).Code, 0) << fs;
        const std::string r = Drive('R');
        int open = ::open((r + "/open.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(open, 0) << fs;
        ProgramResult busy = Tvcmd(Folder, {"destroy", "R"});
        EXPECT_EQ(busy.Code, 1) << fs;
        EXPECT_NE(busy.Err.find("busy"), std::string::npos) << fs << busy.Err;
        EXPECT_TRUE(IsMountPoint(r)) << fs; // the drive came back after the refused lock
        ::close(open);
        ASSERT_TRUE(WriteText(r + "/held.txt", "held open\n")) << fs;
        open = ::open((r + "/held.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(open, 0) << fs;
        ProgramResult forced = Tvcmd(Folder, {"destroy", "R", "--force"});
        EXPECT_EQ(forced.Code, 0) << fs << forced.Err;
        EXPECT_TRUE(WaitMountPoint(r, false)) << fs;
        ::close(open);
    }
}

// The device files keep a driver's writes in the page cache: a sync and a close of one an
// ordinary program wrote report success once the writes reached the device. The first
// sectors of a mounted NTFS volume are written back as they were.
TEST_F(DriveLife, AWrittenDeviceFileSyncsAndCloses) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}).Code, 0);
    int files = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(Folder + "/devices")) {
        SCOPED_TRACE(entry.path().string());
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char head[4096];
        EXPECT_EQ(::pread(fd, head, sizeof head, 0), (ssize_t)sizeof head);
        EXPECT_EQ(::pwrite(fd, head, sizeof head, 0), (ssize_t)sizeof head);
        EXPECT_EQ(::fsync(fd), 0) << std::strerror(errno);
        EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
        ++files;
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}).Code, 0);
}

// A device file some program still holds at shutdown is closed by the machine: the device it
// held is let go of and the machine stops cleanly, the program's descriptor then failing.
TEST_F(DriveLife, ADeviceFileHeldThroughTheShutdownIsClosedByTheMachine) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    std::vector<int> held;
    for (const fs::directory_entry &entry : fs::directory_iterator(Folder + "/devices"))
        held.push_back(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_FALSE(held.empty());
    StopMachine();
    EXPECT_NE(HostLog().find("device files were still open at shutdown: closed"), std::string::npos) << HostLog();
    EXPECT_EQ(HostLog().find("still allocated at shutdown"), std::string::npos) << HostLog();
    for (int fd : held) {
        char byte;
        EXPECT_EQ(::pread(fd, &byte, 1, 0), -1);
        ::close(fd);
    }
}

// A root machine serves every local user: the drive of an ordinary user's volume is that
// user's, reachable by nobody else but root.
TEST_F(DriveLife, AnOrdinaryUsersDriveIsThatUsersAndRootsOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs a test run as root";
    const uid_t owner = 65534, other = 65533; // ordinary users, no administrators
    ::chmod(Root.c_str(), 0755);
    StartMachine();
    const std::string r = Drive('R');
    auto as = [](uid_t uid, const std::string &command) {
        return Shell("setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                     " --clear-groups sh -c '" + command + "'");
    };
    for (const char *fs : {"ntfs", "exfat", "fat32"}) {
        SCOPED_TRACE(fs);
        ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", fs, "--letter", "R"}, owner);
        ASSERT_EQ(made.Code, 0) << made.Err;
        ASSERT_TRUE(IsMountPoint(r)) << HostLog();
        struct stat facts {};
        ASSERT_EQ(::stat(r.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, owner);
        EXPECT_EQ(facts.st_mode & 077, 0u);
        ProgramResult own = as(owner, "mkdir " + r + "/mine && echo written > " + r + "/mine/own.txt");
        EXPECT_EQ(own.Code, 0) << own.Out;
        for (const std::string &command : {"ls " + r, "cat " + r + "/mine/own.txt", "echo x > " + r + "/theirs.txt"})
            EXPECT_NE(as(other, command).Code, 0) << command;
        EXPECT_EQ(ReadWholeFile(r + "/mine/own.txt"), "written\n");
        ProgramResult removed = Tvcmd(Folder, {"destroy", "R"}, owner);
        EXPECT_EQ(removed.Code, 0) << removed.Err;
    }
}

// A machine run by an ordinary user cannot mount exFAT drives: the create says so, with the
// fix, and leaves no disk behind.
TEST_F(DriveLife, ACreateWhoseDriveCannotBeMountedFailsAndSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a machine of another user needs a test run as root";
    const uid_t user = 65534;
    ::chmod(Root.c_str(), 0755);
    ASSERT_EQ(::mkdir(Folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(Folder.c_str(), user, user), 0);
    ProgramResult made = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}, user);
    EXPECT_EQ(made.Code, 1);
    EXPECT_EQ(made.Out, "");
    EXPECT_NE(made.Err.find("tvcmd: R: could not be mounted at R:\\: exFAT drives need a machine run by root"),
              std::string::npos)
        << made.Err;
    EXPECT_NE(made.Err.find("the disk was removed\ntvcmd: create failed: the drive could not be mounted\n"),
              std::string::npos)
        << made.Err;
    ProgramResult listed = Tvcmd(Folder, {"list"}, user);
    EXPECT_EQ(listed.Code, 0) << listed.Err;
    EXPECT_EQ(listed.Out.find("R:"), std::string::npos) << listed.Out;
    ProgramResult fat = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, user);
    EXPECT_EQ(fat.Code, 0) << fat.Err << HostLog();
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R"}, user).Code, 0);
}

TEST_F(DriveLife, MountsLeftByAKilledMachineAreClearedAtTheNextStart) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}).Code, 0);
    ASSERT_TRUE(IsMountPoint(Drive('R')));
    ASSERT_TRUE(IsMountPoint(Drive('S')));
    ProgramResult killed = Shell("kill -9 $(cat '" + Folder + "/host.pid')");
    ASSERT_EQ(killed.Code, 0) << killed.Out;
    ASSERT_TRUE(WaitMountPoint(Folder + "/devices", true));
    delete Host;
    Host = nullptr;
    StartMachine();
    for (char letter : {'R', 'S'}) {
        EXPECT_FALSE(IsMountPoint(Drive(letter)));
        ProgramResult left = Shell("findmnt -n '" + Drive(letter) + "'");
        EXPECT_NE(left.Code, 0) << "not even the folder's guard: " << left.Out;
    }
    EXPECT_EQ(LoopsLeftOver(Folder), "");
    EXPECT_TRUE(IsMountPoint(Folder + "/devices"));
}

// A driver slow to mount keeps no other volume waiting: while the exFAT driver of E: has not
// mounted yet (a stand-in found first on the machine's PATH waits for the test's word), the
// drive of F: answers tvcmd's open of its root.
TEST_F(DriveLife, ADriverSlowToMountKeepsNoOtherDriveWaiting) {
    if (geteuid() != 0)
        GTEST_SKIP() << "exFAT drives need a machine run by root";
    const std::string bin = Root + "/bin", started = Root + "/started", gate = Root + "/gate";
    const std::string waited = Root + "/waited";
    fs::create_directory(bin);
    const std::string driver = bin + "/mount.exfat-fuse";
    std::ofstream(driver) << "#!/bin/sh\n: > " << started << "\nfor i in $(seq 140); do [ -e " << gate
                          << " ] && break; sleep 0.1; done\n: > " << waited
                          << "\nexec /usr/sbin/mount.exfat-fuse \"$@\"\n";
    fs::permissions(driver, fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    StartMachine();
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "F"}).Code, 0);
    Background exfat(Folder, ProgramPath("tvcmd"), {"create", "--size", "64M", "--fs", "exfat", "--letter", "E"});
    for (int i = 0; i < 2000 && !fs::exists(started); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started)) << HostLog();
    const ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_FALSE(fs::exists(waited)) << "tvcmd list waited for another volume's driver";
    EXPECT_EQ(list.Code, 0);
    EXPECT_NE(list.Out.find("F:"), std::string::npos) << list.Out;
    std::ofstream(gate).flush();
    EXPECT_EQ(exfat.Finish(60000).Code, 0) << HostLog();
    EXPECT_TRUE(IsMountPoint(Folder + "/drives/E"));
}

} // namespace
} // namespace e2e
