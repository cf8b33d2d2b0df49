// Automatic saves end to end: incremental saves whose changes reach the last sector end
// (autoflush with the manager's flags 0x3, a save asked for, the save at shutdown) and the
// machine stops in time; a save that failed at shutdown is still shown by "status" after
// the restart, until that save succeeds.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "drive_support.h"
#include "e2e_support.h"

namespace e2e {
namespace {

constexpr unsigned long long kVolumeBytes = 64ull << 20;
constexpr size_t kHeaderBytes = 4096;

class Saves : public E2eTest {
protected:
    std::string Path(const char *name) const { return Root + "/" + name; }

    // The file system name in the image's boot sector ("NTFS", "EXFAT"), when the volume's
    // last sector in the image is NTFS's backup of that boot sector; else "".
    static std::string SavedNtfs(const std::string &image) {
        std::ifstream in(image, std::ios::binary);
        std::vector<char> boot(512), last(512);
        in.seekg((std::streamoff)kHeaderBytes);
        in.read(boot.data(), 512);
        in.seekg((std::streamoff)(kHeaderBytes + kVolumeBytes - 512));
        in.read(last.data(), 512);
        return in && boot == last ? std::string(boot.data() + 3, 4) : std::string();
    }

    // Waits, for at most limit, until the image holds a whole NTFS format.
    static bool WaitForNtfs(const std::string &image, std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (SavedNtfs(image) != "NTFS") {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    ProgramResult Client(const std::vector<std::string> &args) { return RunProgram(Folder, ClientPath(), args); }
};

TEST_F(Saves, ChangesInTheLastSectorAreSavedAndTheMachineStops) {
    StartMachine();
    const std::string image = Path("last.img");
    ProgramResult made = Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "exfat"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "L"}).Code, 0);
    ASSERT_EQ(Client({"save-at-shutdown", "L"}).Out, "L saves at shutdown\n");
    // Every 2 s of the machine's clock, flushing the file system and saving the changes.
    ASSERT_EQ(Client({"autoflush", "L", "2", "0x3"}).Out, "L autoflushes\n");
    ASSERT_EQ(SavedNtfs(image), "");

    ASSERT_EQ(Client({"format", "L", "ntfs"}).Out, "L formatted\n");
    EXPECT_TRUE(WaitForNtfs(image, std::chrono::seconds(30))) << "autoflush never saved the last sector";
    ASSERT_EQ(Client({"format", "L", "exfat"}).Out, "L formatted\n");
    ProgramResult saved = Tvcmd(Folder, {"save", "L"});
    EXPECT_EQ(saved.Code, 0) << saved.Err;
    EXPECT_EQ(SavedNtfs(image), "") << "saved over by the exFAT format";

    ASSERT_EQ(Client({"format", "L", "ntfs"}).Out, "L formatted\n");
    auto stopping = std::chrono::steady_clock::now();
    StopMachine();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
    EXPECT_EQ(SavedNtfs(image), "NTFS") << "the save at shutdown";
}

TEST_F(Saves, ASaveThatFailedAtShutdownIsShownAfterTheRestart) {
    StartMachine();
    const std::string folder = Path("gone"), image = folder + "/s.img";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "exfat"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    ASSERT_EQ(Client({"save-at-shutdown", "S"}).Out, "S saves at shutdown\n");
    // The image's folder goes while the disk is bound to it: the save at shutdown fails.
    std::filesystem::remove_all(folder);
    StopMachine();

    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "S"}).Code, 0);
    std::string windows = "C:" + image;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    ProgramResult status = Tvcmd(Folder, {"status", "S"});
    EXPECT_NE(status.Out.find("  Last save:       failed: not found (status 0xC000003A, into " + windows + ")\n"),
              std::string::npos)
        << status.Out;
    // Saved there after all: the failure is over.
    std::filesystem::create_directory(folder);
    ProgramResult saved = Tvcmd(Folder, {"save", "S", "--to", image});
    ASSERT_EQ(saved.Code, 0) << saved.Err;
    status = Tvcmd(Folder, {"status", "S"});
    EXPECT_EQ(status.Out.find("Last save"), std::string::npos) << status.Out;
}

// Sizes that are not whole 4 KiB are rounded up at creation: the saved image then holds the
// NTFS volume whole, its backup boot sector in the last sector.
TEST_F(Saves, OddSizesAreRoundedAtCreationAndSaveWhole) {
    StartMachine();
    const unsigned long long kMiB = 1ull << 20;
    for (unsigned long long size : {64 * kMiB + 512, 100 * kMiB + 1536, 2048 * kMiB - 512, 4096 * kMiB + 512}) {
        SCOPED_TRACE(size);
        ProgramResult made =
            Tvcmd(Folder, {"create", "--size", std::to_string(size), "--fs", "ntfs", "--dynamic", "--letter", "O"});
        ASSERT_EQ(made.Code, 0) << made.Err;
        const std::string image = Path("odd.img"), volume = Path("odd.vol");
        ProgramResult saved = Tvcmd(Folder, {"save", "O", "--to", image});
        ASSERT_EQ(saved.Code, 0) << saved.Err;
        EXPECT_EQ(std::filesystem::file_size(image), kHeaderBytes + (size + 4095) / 4096 * 4096);
        ASSERT_TRUE(ExtractVolume(image, volume));
        ProgramResult check = Shell("ntfsfix -n '" + volume + "'");
        EXPECT_EQ(check.Code, 0) << check.Out;
        EXPECT_EQ(check.Out.find("BAD"), std::string::npos) << check.Out;
        ProgramResult gone = Tvcmd(Folder, {"destroy", "O"});
        ASSERT_EQ(gone.Code, 0) << gone.Err;
        std::filesystem::remove(image);
        std::filesystem::remove(volume);
    }
}

// A checksum of the file from skip on, its length included.
uint64_t Checksum(const std::string &path, std::streamoff skip = 0) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(skip);
    std::vector<char> piece(1 << 20);
    uint64_t hash = 0xCBF29CE484222325ull, length = 0;
    while (in.read(piece.data(), (std::streamsize)piece.size()) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); i++)
            hash = (hash ^ (unsigned char)piece[(size_t)i]) * 0x100000001B3ull;
        length += (uint64_t)in.gcount();
    }
    return hash ^ length;
}

// The disk a virtual disk holds, by checksum, as qemu-img reads it; a VHDX log left in use is
// replayed first (on a copy), as the format asks. 0 when qemu-img cannot read it.
uint64_t DiskChecksum(const std::string &image, const std::string &format) {
    std::string copy = image + ".probe", raw = copy + ".raw";
    std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
    bool read = (format != "vhdx" || Shell("qemu-img check -q -r all -f vhdx '" + copy + "'").Code == 0) &&
                Shell("qemu-img convert -f " + format + " -O raw '" + copy + "' '" + raw + "'").Code == 0;
    uint64_t sum = read ? Checksum(raw) : 0;
    std::filesystem::remove(copy);
    std::filesystem::remove(raw);
    return sum;
}

// Incremental saves killed with the machine at random moments, from right at their start to
// after their end, into a native image, a VHDX and a dynamic VHD: each time the image holds the
// old volume or the new one once the next load has applied what the save left (a virtual disk
// read by qemu-img, which also checks it), and it holds neither only while a journal is beside it.
TEST_F(Saves, KilledIncrementalSavesLeaveTheOldImageOrTheNewOne) {
    ASSERT_EQ(Shell("command -v qemu-img").Code, 0);
    constexpr size_t kData = 16u << 20;
    std::vector<unsigned char> data(kData);
    std::mt19937_64 bytes(7);
    for (size_t i = 0; i < data.size(); i += 8) {
        uint64_t word = bytes();
        std::memcpy(data.data() + i, &word, 8);
    }
    struct Kind {
        const char *Name;
        const char *Format; // qemu-img's, "" for a native image
        const char *Options;
        int Rounds;
    };
    for (const Kind &kind : {Kind{"own.img", "", "", 10}, Kind{"own.vhdx", "vhdx", "block_size=1M", 6},
                             Kind{"own.vhd", "vpc", "subformat=dynamic,force_size=on", 6}}) {
        SCOPED_TRACE(kind.Name);
        const std::string own = Path(kind.Name), next = Path("next.img"), format = kind.Format;
        const bool native = format.empty();
        if (native) {
            // A native image of pseudo-random data (no file system: nothing mounts it).
            std::vector<unsigned char> image(kHeaderBytes);
            const uint32_t magic = 0x1D475F3E, version = 1, dataOffset = kHeaderBytes;
            const uint64_t volume = kData;
            std::memcpy(image.data(), &magic, 4);
            std::memcpy(image.data() + 4, &version, 4);
            std::memcpy(image.data() + 84, &dataOffset, 4);
            std::memcpy(image.data() + 88, &volume, 8);
            image.insert(image.end(), data.begin(), data.end());
            std::ofstream(own, std::ios::binary).write((const char *)image.data(), (std::streamsize)image.size());
        } else {
            std::string raw = own + ".raw";
            std::ofstream(raw, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
            ProgramResult made =
                Shell("qemu-img convert -f raw -O " + format + " -o " + kind.Options + " '" + raw + "' '" + own + "'");
            ASSERT_EQ(made.Code, 0) << made.Err;
            std::filesystem::remove(raw);
        }
        // What the image holds: a native image whole, a virtual disk as qemu-img reads it.
        auto held = [&] { return native ? Checksum(own) : DiskChecksum(own, format); };
        std::mt19937 random(20261219);
        uint64_t sums[2] = {held(), 0}; // the image before the round's save, and after it
        int oldSeen = 0, newSeen = 0;
        for (int round = 0; round <= kind.Rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Machine machine(Folder);
            ASSERT_TRUE(machine.Start()) << HostLog();
            ProgramResult loaded = Tvcmd(Folder, {"load", own, "--letter", "R", "--dynamic"});
            ASSERT_EQ(loaded.Code, 0) << loaded.Err;
            // The load finished what the killed save left: the image is whole, old or new.
            uint64_t sum = held();
            if (round > 0) {
                ASSERT_TRUE(sum == sums[0] || sum == sums[1]) << "a torn image";
                (sum == sums[0] ? oldSeen : newSeen)++;
            }
            EXPECT_FALSE(std::filesystem::exists(own + ".tvjournal"));
            if (!native) {
                ProgramResult check = Shell("qemu-img check -f " + format + " '" + own + "'");
                EXPECT_TRUE(check.Code == 0 || check.Out.find("does not support checks") != std::string::npos)
                    << check.Out << check.Err;
            }
            if (round == kind.Rounds)
                break;
            sums[0] = sum;
            // Changes written through the disk's device: scattered 4 KiB and a 1 MiB run.
            std::string device;
            for (const auto &entry : std::filesystem::directory_iterator(Folder + "/devices"))
                device = entry.path();
            int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0) << device;
            std::vector<char> change(1 << 20, (char)(round + 1));
            for (int i = 0; i < 16; i++)
                ASSERT_EQ(::pwrite(fd, change.data(), 4096, (off_t)(random() % 4096) * 4096), 4096);
            ASSERT_EQ(::pwrite(fd, change.data(), change.size(), (off_t)(random() % 15) << 20), (ssize_t)change.size());
            ASSERT_EQ(::fsync(fd), 0);
            ::close(fd);
            // The new volume as a whole save elsewhere (a native image) writes it.
            ProgramResult reference = Tvcmd(Folder, {"save", "R", "--to", next});
            ASSERT_EQ(reference.Code, 0) << reference.Err;
            sums[1] = native ? Checksum(next) : Checksum(next, (std::streamoff)kHeaderBytes);
            ASSERT_NE(sums[0], sums[1]);
            Background save(Folder, ClientPath(), {"save", "R", "0x2"});
            // The first round kills before the save can have begun, the last once it has ended.
            if (round == kind.Rounds - 1)
                EXPECT_EQ(save.ReadLine(), "R saved");
            else if (round > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            pid_t pid = PidOnFile(Folder);
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            machine.Stop();
            save.Finish();
            sum = held();
            EXPECT_TRUE(sum == sums[0] || sum == sums[1] || std::filesystem::exists(own + ".tvjournal"));
        }
        EXPECT_GT(oldSeen, 0);
        EXPECT_GT(newSeen, 0);
        std::filesystem::remove(own);
        std::filesystem::remove(next);
    }
}

// A FAT32 drive saved right after writes, again and again: every saved volume is one fsck.fat
// finds clean, its dirty mark included, as an unmount leaves it.
TEST_F(Saves, FatVolumesSavedRightAfterWritesAreClean) {
    const std::string image = Path("fat.img"), volume = Path("fat.vol");
    Machine machine(Folder);
    ASSERT_TRUE(machine.Start()) << HostLog();
    ASSERT_EQ(Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"load", image, "--letter", "S"}).Code, 0);
    const std::string drive = Folder + "/drives/S";
    for (int round = 0; round < 12 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 4; i++)
            ASSERT_TRUE(WriteText(drive + "/r" + std::to_string(round) + "-" + std::to_string(i) + ".txt",
                                  std::string(30000 + 1000 * i, (char)('a' + round))));
        ProgramResult saved = Tvcmd(Folder, {"save", "S"});
        ASSERT_EQ(saved.Code, 0) << saved.Err;
        ASSERT_TRUE(ExtractVolume(image, volume));
        ProgramResult check = Shell("fsck.fat -n '" + volume + "'");
        EXPECT_EQ(check.Code, 0) << check.Out;
        EXPECT_EQ(check.Out.find("Dirty bit"), std::string::npos) << check.Out;
    }
}

} // namespace
} // namespace e2e
