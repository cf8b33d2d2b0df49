// The main road: tvcmd creates, lists, describes and destroys memory disks with every file
// system it can make, each command a run of its own against one machine; and a tool that
// finds no machine starts one.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "../platform/host/machine_processes.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One line of the list table, in the table's own layout.
std::string Row(const char *label, const char *size, const char *fs, const char *device, const char *mount,
                const char *allocated, const char *image = "") {
    char line[256];
    std::snprintf(line, sizeof line, "%-12s %-10s %-6s %-12s %-28s %-12s %s\n", label, size, fs, device, mount,
                  allocated, image);
    return line;
}

const std::string Header = Row("LABEL", "SIZE", "FS", "DEVICE", "MOUNT POINT", "ALLOCATED", "IMAGE");

// The header, then the lines sorted: the engine lists its volumes in an order of its own.
std::string SortedTable(const std::string &table) {
    std::istringstream in(table);
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string out = header + "\n";
    for (const std::string &l : lines)
        out += l;
    return out;
}

struct CreateCase {
    const char *Name;
    std::vector<std::string> Options; // after "create"
    std::string Word;                 // the letter word as typed
    char Letter;
    const char *Size;     // as the table prints it
    const char *Fs;       // the tool's name of the file system the volume carries
    const char *Label;    // the file system's label; the table shows the letter without
    const char *SystemFs; // the file system's own name of itself
};

const CreateCase CreateCases[] = {
    {"exfat with a label",
     {"--size", "256M", "--fs", "exfat", "--letter", "R", "--volume-label", "WORK"},
     "R",
     'R',
     "256.0 MB",
     "exfat",
     "WORK",
     "exFAT"},
    {"fat32", {"--size=128m", "--fs=fat32", "--label=f"}, "f", 'F', "128.0 MB", "fat32", "", "FAT32"},
    {"ntfs", {"--size", "1G", "--fs", "NTFS", "--letter", "N"}, "N", 'N', "1.0 GB", "ntfs", "", "NTFS"},
    {"ntfs compressed",
     {"--size", "96m", "--fs", "ntfsc", "--letter", "mdisk"},
     "mdisk",
     'M',
     "96.0 MB",
     "ntfs",
     "",
     "NTFS"},
    // Too few clusters for FAT32: the engine makes FAT16, which the tool lists as fat.
    {"fat32 request that comes up as FAT16",
     {"--size", "64M", "--fs", "fat32", "--cluster-size", "32k", "--letter", "G"},
     "G",
     'G',
     "64.0 MB",
     "fat",
     "",
     "FAT"},
    {"fat32 request with 4k clusters that comes up as FAT16",
     {"--size", "128m", "--fs", "fat32", "--cluster-size", "4k", "--letter", "H"},
     "H",
     'H',
     "128.0 MB",
     "fat",
     "",
     "FAT"},
};

// Creates every case's volume, each with a run of its own.
void CreateEveryCase(const std::string &folder) {
    for (const CreateCase &c : CreateCases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        ProgramResult created = Tvcmd(folder, args);
        std::string letter(1, c.Letter);
        EXPECT_EQ(created.Code, 0);
        EXPECT_EQ(created.Err, "");
        EXPECT_EQ(created.Out, "Created [" + c.Word + "]: " + letter + ": mounted at " + letter + ":\\\n");
    }
}

class MainRoad : public E2eTest {};

TEST_F(MainRoad, CreateListStatusDestroyWithEveryFileSystem) {
    StartMachine();
    CreateEveryCase(Folder);
    // The tool names each volume's file system and label as the system reports them.
    std::string expected = Header;
    for (const CreateCase &c : CreateCases) {
        std::string letter(1, c.Letter), device = letter + ":", mount = letter + ":\\";
        std::string label = *c.Label ? c.Label : letter;
        expected += Row(label.c_str(), c.Size, c.Fs, device.c_str(), mount.c_str(), "0 KB");
    }
    ProgramResult list = Tvcmd(Folder, {"list"});
    EXPECT_EQ(list.Code, 0);
    EXPECT_EQ(list.Err, "");
    EXPECT_EQ(SortedTable(list.Out), SortedTable(expected));

    // None of them is bound to an image: there is nothing to save, and that is success.
    ProgramResult saved = Tvcmd(Folder, {"save-all"});
    EXPECT_EQ(saved.Code, 0);
    EXPECT_EQ(saved.Out, "Save-all completed.\n");
    EXPECT_EQ(saved.Err, "");

    ProgramResult status = Tvcmd(Folder, {"status", "rdisk"});
    EXPECT_EQ(status.Code, 0);
    EXPECT_EQ(status.Err, "");
    EXPECT_EQ(status.Out, "Disk [R]:\n"
                          "  Device:          R:\n"
                          "  Virtual size:    256.0 MB (268435456 bytes)\n"
                          "  Allocated:       0 KB (0 pages)\n"
                          "  File system:     exfat\n"
                          "  Mount point:     R:\\\n"
                          "  GC freed:        0 pages\n"
                          "  GC passes:       0\n"
                          "  Flags:           0x0000\n");

    for (const CreateCase &c : CreateCases) {
        SCOPED_TRACE(c.Name);
        std::string letter(1, c.Letter);
        ProgramResult removed = Tvcmd(Folder, {"destroy", letter});
        EXPECT_EQ(removed.Code, 0);
        EXPECT_EQ(removed.Err, "");
        EXPECT_EQ(removed.Out, "Removed [" + letter + "]\n");
    }
    ProgramResult empty = Tvcmd(Folder, {"list"});
    EXPECT_EQ(empty.Code, 0);
    EXPECT_EQ(empty.Out, "No disks.\n");
    // The drivers' lines of every mount stay out of the machine's log.
    EXPECT_EQ(HostLog().find("Mount options: "), std::string::npos) << HostLog();
    // The letters are free again.
    ProgramResult again = Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"});
    EXPECT_EQ(again.Code, 0) << again.Err;
}

// What the system itself finds on each new volume, as any program asks it.
TEST_F(MainRoad, EveryVolumeCarriesTheFileSystemAskedFor) {
    StartMachine();
    CreateEveryCase(Folder);
    for (const CreateCase &c : CreateCases) {
        SCOPED_TRACE(c.Name);
        std::string name, label;
        ASSERT_TRUE(FileSystemOf(Folder, c.Letter, name, label));
        EXPECT_EQ(name, c.SystemFs);
        EXPECT_EQ(label, c.Label);
    }
}

TEST_F(MainRoad, DynamicStoreReportsItsAllocation) {
    StartMachine();
    ProgramResult created =
        Tvcmd(Folder, {"create", "--size", "256M", "--fs", "exfat", "--letter", "D", "--dynamic", "--trim"});
    ASSERT_EQ(created.Code, 0) << created.Err;
    ProgramResult status = Tvcmd(Folder, {"status", "D"});
    ASSERT_EQ(status.Code, 0) << status.Err;
    // The formatter's few written chunks are all the store holds.
    std::istringstream lines(status.Out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 9u) << status.Out;
    EXPECT_EQ(got[2], "  Virtual size:    256.0 MB (268435456 bytes)");
    EXPECT_EQ(got[3].rfind("  Allocated:       ", 0), 0u);
    EXPECT_EQ(got[3].find("  Allocated:       0 KB"), std::string::npos) << got[3];
    EXPECT_EQ(got[8], "  Flags:           0x000c");
}

TEST_F(MainRoad, DestroyTakesOnlyForce) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ProgramResult removed = Tvcmd(Folder, {"destroy", "R", "--force"});
    EXPECT_EQ(removed.Code, 0) << removed.Err;
    EXPECT_EQ(removed.Out, "Removed [R]\n");
    ProgramResult bad = Tvcmd(Folder, {"destroy", "R", "--forced"});
    EXPECT_EQ(bad.Code, 1);
    EXPECT_EQ(bad.Err.rfind("tvcmd: unknown option: --forced\nUsage: tvcmd <command> [options]\n", 0), 0u);
}

// A volume whose letters another program removed is listed without them, as status and
// destroy, which find volumes by letter, see it.
TEST_F(MainRoad, AVolumeWithoutItsLettersIsNotListedAsLettered) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    ASSERT_EQ(RunProgram(Folder, ClientPath(), {"unlink", "R"}).Out, "unlink: ok\n");
    ProgramResult listed = Tvcmd(Folder, {"list"});
    EXPECT_EQ(listed.Code, 0);
    EXPECT_NE(listed.Out.find("64.0 MB"), std::string::npos) << listed.Out;
    EXPECT_EQ(listed.Out.find("R:"), std::string::npos) << listed.Out;
    EXPECT_EQ(Tvcmd(Folder, {"status", "R"}).Code, 1);
    EXPECT_EQ(Tvcmd(Folder, {"destroy", "R", "--force"}).Code, 1);
}

// No machine runs for the folder: the first tool starts one, and two tools at once still
// get exactly one.
TEST_F(MainRoad, FirstUseStartsOneMachine) {
    std::atomic<int> answered{0};
    auto listing = [&] {
        ProgramResult result = Tvcmd(Folder, {"list"});
        if (result.Code == 0 && result.Out == "No disks.\n" && result.Err.empty())
            ++answered;
        else
            ADD_FAILURE() << "list: " << result.Code << "\n" << result.Out << result.Err;
    };
    std::thread first(listing), second(listing);
    first.join();
    second.join();
    EXPECT_EQ(answered.load(), 2);
    std::ifstream pidFile(Folder + "/host.pid");
    long pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    EXPECT_EQ(::kill((pid_t)pid, 0), 0);
    // The starter that lost the folder's lock leaves at once; then one machine is left.
    auto countMachines = [&] { return CountMachines(ProgramPath("tellvane-host"), Folder); };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (countMachines() != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(countMachines(), 1);
    // The tool's machine keeps what it was given for the next run.
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "R"}).Code, 0);
    EXPECT_EQ(Tvcmd(Folder, {"status", "R"}).Code, 0);
}

} // namespace
} // namespace e2e
