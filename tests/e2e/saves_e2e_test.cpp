// Automatic saves end to end: incremental saves whose changes reach the last sector end
// (autoflush with the manager's flags 0x3, a save asked for, the save at shutdown) and the
// machine stops in time; a save that failed at shutdown is still shown by "status" after
// the restart, until that save succeeds.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    EXPECT_NE(status.Out.find("  Last save:       failed with status 0xC000003A (into " + windows + ")\n"),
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

} // namespace
} // namespace e2e
