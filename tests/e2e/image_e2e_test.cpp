// Image files end to end: tvcmd makes a native image, loads it into a memory disk, saves the
// disk back or elsewhere, mounts an image directly, saves every bound disk, changes the access
// setting, and a disk marked to be saved at shutdown is in its image after a restart. The
// files are checked with the FAT tools.
#include <algorithm>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "drive_support.h"
#include "e2e_support.h"

namespace e2e {
namespace {

constexpr size_t HeaderBytes = 4096;
constexpr unsigned long long VolumeBytes = 64ull << 20;

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return Bytes();
    Bytes bytes((size_t)in.tellg());
    in.seekg(0);
    in.read((char *)bytes.data(), (std::streamsize)bytes.size());
    return bytes;
}

Bytes DataPart(const Bytes &image) {
    return image.size() > HeaderBytes ? Bytes(image.begin() + HeaderBytes, image.end()) : Bytes();
}

// A FAT32 volume with its clean mark set in every FAT. The FAT driver clears the mark (bit 27 of
// the second FAT entry) as it mounts; a save flushes the drive by unmounting it and mounting it
// again, so the volume it takes may hold the mark of that new mount or not yet.
Bytes WithCleanMark(Bytes volume) {
    if (volume.size() < 512)
        return volume;
    auto le = [&](size_t at, int bytes) {
        size_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | volume[at + i];
        return value;
    };
    size_t sector = le(11, 2), reserved = le(14, 2), fats = volume[16], fatSectors = le(36, 4);
    for (size_t fat = 0; fat < fats; ++fat) {
        size_t mark = (reserved + fat * fatSectors) * sector + 7; // the high byte of entry 1
        if (mark < volume.size())
            volume[mark] |= 0x08;
    }
    return volume;
}

template <typename T> T At(const Bytes &bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

bool AllZero(const Bytes &bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// The header block of a native image of VolumeBytes: magic, version 1, data offset 4096,
// the size, a creation time, and zeros everywhere else.
void ExpectNativeHeader(const Bytes &image) {
    ASSERT_EQ(image.size(), HeaderBytes + VolumeBytes);
    EXPECT_EQ(At<uint32_t>(image, 0), 0x1D475F3Eu);
    EXPECT_EQ(At<uint32_t>(image, 4), 1u);
    EXPECT_TRUE(AllZero(image, 8, 84));
    EXPECT_EQ(At<uint32_t>(image, 84), HeaderBytes);
    EXPECT_EQ(At<uint64_t>(image, 88), VolumeBytes);
    EXPECT_NE(At<uint64_t>(image, 96), 0u);
    EXPECT_TRUE(AllZero(image, 104, HeaderBytes));
}

class Images : public E2eTest {
protected:
    std::string Path(const char *name) const { return Root + "/" + name; }

    // A fresh 64 MiB FAT32 image labelled IMG that holds NOTE.TXT.
    void MakeImageWithNote(const std::string &image) {
        ProgramResult made =
            Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32", "--volume-label", "IMG"});
        ASSERT_EQ(made.Code, 0) << made.Err;
        std::ofstream(Path("note.txt")) << "kept in the image\n";
        ProgramResult copied = Shell("mcopy -i '" + image + "@@4096' '" + Path("note.txt") + "' ::NOTE.TXT");
        ASSERT_EQ(copied.Code, 0) << copied.Out;
    }

    // The note as mtools reads it from the data part of an image.
    std::string NoteIn(const std::string &image) { return Shell("mtype -i '" + image + "@@4096' ::NOTE.TXT").Out; }

    // Zeros over the data part, so that only a save can bring the volume back.
    void ClearData(const std::string &image) {
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(HeaderBytes);
        const Bytes zeros(VolumeBytes, 0);
        file.write((const char *)zeros.data(), (std::streamsize)zeros.size());
        ASSERT_TRUE(file.good());
    }
};

TEST_F(Images, CreateImageMakesANativeImageWithACleanFileSystem) {
    StartMachine();
    const std::string image = Path("x.img");
    ProgramResult made =
        Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32", "--volume-label", "IMG"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    EXPECT_EQ(made.Out, "Created image " + image + "\n");
    EXPECT_EQ(made.Err, "");
    Bytes bytes = ReadBytes(image);
    ExpectNativeHeader(bytes);

    Bytes data = DataPart(bytes);
    std::ofstream(Path("data.bin"), std::ios::binary).write((const char *)data.data(), data.size());
    ProgramResult check = Shell("fsck.fat -n '" + Path("data.bin") + "'");
    EXPECT_EQ(check.Code, 0) << check.Out;
    ProgramResult listing = Shell("mdir -i '" + image + "@@4096' ::");
    EXPECT_EQ(listing.Code, 0) << listing.Out;
    EXPECT_NE(listing.Out.find("Volume in drive : is IMG"), std::string::npos) << listing.Out;

    // An existing file is refused and left as it was.
    ProgramResult again = Tvcmd(Folder, {"create-image", image, "--size", "128M", "--fs", "exfat"});
    EXPECT_EQ(again.Code, 1);
    EXPECT_EQ(again.Err, "tvcmd: " + image +
                             " is already there; create-image makes only new files\n"
                             "tvcmd: create-image failed: already exists\n");
    EXPECT_EQ(ReadBytes(image), bytes);
}

TEST_F(Images, LoadedDiskIsSavedToItsImageAndToANewFile) {
    StartMachine();
    const std::string image = Path("x.img"), copy = Path("y.img");
    MakeImageWithNote(image);
    Bytes original = ReadBytes(image);

    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "R"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    EXPECT_EQ(loaded.Out, "Loaded [R]: R: mounted at R:\\\n");

    ProgramResult saved = Tvcmd(Folder, {"save", "R", "--to", copy});
    ASSERT_EQ(saved.Code, 0) << saved.Err;
    EXPECT_EQ(saved.Out, "Saved [R] to " + copy + "\n");
    Bytes written = ReadBytes(copy);
    ExpectNativeHeader(written);
    EXPECT_EQ(WithCleanMark(DataPart(written)), DataPart(original));
    EXPECT_EQ(NoteIn(copy), "kept in the image\n");

    // The memory disk still holds what the image held: a plain save puts it back.
    ClearData(image);
    ProgramResult plain = Tvcmd(Folder, {"save", "R"});
    ASSERT_EQ(plain.Code, 0) << plain.Err;
    EXPECT_EQ(plain.Out, "Saved [R]\n");
    EXPECT_EQ(WithCleanMark(DataPart(ReadBytes(image))), DataPart(original));

    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_NE(list.Out.find("IMG          64.0 MB    fat32  R:"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find(WindowsPath(image) + "\n"), std::string::npos) << list.Out;

    // A disk made in memory has no image to go back to.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "Q"}).Code, 0);
    ProgramResult memoryOnly = Tvcmd(Folder, {"save", "Q"});
    EXPECT_EQ(memoryOnly.Code, 1);
    EXPECT_EQ(memoryOnly.Err, "tvcmd: no image is bound to this disk; use --to <PATH> to specify one\n");
}

TEST_F(Images, FailedSaveLeavesALineInTheMachinesLog) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ProgramResult saved = Tvcmd(Folder, {"save", "R", "--to", Path("no-such-folder/r.img")});
    EXPECT_EQ(saved.Code, 1) << saved.Out;
    std::string windowsRoot = Root;
    std::replace(windowsRoot.begin(), windowsRoot.end(), '/', '\\');
    std::string log = HostLog();
    EXPECT_NE(log.find("tvengine: saving volume R: into \\??\\C:" + windowsRoot +
                       "\\no-such-folder\\r.img failed (status 0xC000003A)"),
              std::string::npos)
        << log;
    StopMachine();
}

TEST_F(Images, MountedImageIsTheDiskUntilUnmounted) {
    StartMachine();
    const std::string image = Path("m.img");
    MakeImageWithNote(image);
    Bytes before = ReadBytes(image);

    ProgramResult mounted = Tvcmd(Folder, {"mount-image", image, "--letter", "M", "--fs", "fat32"});
    ASSERT_EQ(mounted.Code, 0) << mounted.Err;
    EXPECT_EQ(mounted.Out, "Mounted [M]: M: at M:\\\n");
    // A disk that was made empty has no image and is skipped.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "Q"}).Code, 0);
    ProgramResult all = Tvcmd(Folder, {"save-all"});
    EXPECT_EQ(all.Code, 0) << all.Err;
    EXPECT_EQ(all.Out, "Save-all completed.\n");

    std::string fsName, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'M', fsName, label));
    EXPECT_EQ(fsName, "FAT32");
    EXPECT_EQ(label, "IMG");
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_NE(list.Out.find(WindowsPath(image) + "\n"), std::string::npos) << list.Out;

    ProgramResult unmounted = Tvcmd(Folder, {"unmount-image", "M"});
    ASSERT_EQ(unmounted.Code, 0) << unmounted.Err;
    EXPECT_EQ(unmounted.Out, "Unmounted [M]\n");
    EXPECT_EQ(Tvcmd(Folder, {"status", "M"}).Err, "tvcmd: there is no disk at M:\n"
                                                  "tvcmd: status failed: no disk with this label\n");
    EXPECT_EQ(DataPart(ReadBytes(image)), DataPart(before));
    EXPECT_EQ(NoteIn(image), "kept in the image\n");
}

TEST_F(Images, DiskMarkedToSaveAtShutdownIsInItsImageAfterARestart) {
    StartMachine();
    const std::string image = Path("s.img");
    MakeImageWithNote(image);
    Bytes original = ReadBytes(image);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    ProgramResult marked = RunProgram(Folder, ClientPath(), {"save-at-shutdown", "S"});
    ASSERT_EQ(marked.Code, 0) << marked.Out << marked.Err;
    EXPECT_EQ(marked.Out, "S saves at shutdown\n");
    ClearData(image);

    StopMachine();
    EXPECT_EQ(DataPart(ReadBytes(image)), DataPart(original));
    EXPECT_EQ(NoteIn(image), "kept in the image\n");

    StartMachine();
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "S"});
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    std::string fsName, label;
    ASSERT_TRUE(FileSystemOf(Folder, 'S', fsName, label));
    EXPECT_EQ(fsName, "FAT32");
    EXPECT_EQ(label, "IMG");
}

TEST_F(Images, AccessSettingIsKeptAndOnlyAnAdministratorChangesIt) {
    StartMachine();
    struct Step {
        std::vector<std::string> Args;
        int Code;
        const char *Out;
    };
    const Step steps[] = {
        {{"get-settings"}, 0, "admin_only: no\n"},
        {{"set-settings", "--admin-only=yes"}, 0, "admin_only set to yes\n"},
        {{"get-settings"}, 0, "admin_only: yes\n"},
    };
    for (const Step &step : steps) {
        ProgramResult run = Tvcmd(Folder, step.Args);
        EXPECT_EQ(run.Code, step.Code) << step.Args[0] << ": " << run.Err;
        EXPECT_EQ(run.Out, step.Out);
    }
    StopMachine();
    StartMachine();
    EXPECT_EQ(Tvcmd(Folder, {"get-settings"}).Out, "admin_only: yes\n");

    if (::geteuid() != 0)
        GTEST_SKIP() << "a second user needs a test run as root";
    const uid_t other = 65534; // nobody: a User, no administrator
    ::chmod(Root.c_str(), 0755);
    ProgramResult refused = Tvcmd(Folder, {"set-settings", "--admin-only=no"}, other);
    EXPECT_EQ(refused.Code, 1);
    EXPECT_EQ(refused.Err, "tvcmd: set-settings failed: Permission denied\n");
    EXPECT_EQ(Tvcmd(Folder, {"get-settings"}).Out, "admin_only: yes\n");
}

} // namespace
} // namespace e2e
