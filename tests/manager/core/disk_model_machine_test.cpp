// The manager's core against a real machine started in a state folder of the test's own: disks
// created, mounted, grown, saved and removed through the disk model, checked with tvcmd and the
// files in the drive's folder; engine events reaching the main thread's queue; definitions
// exported, imported, refused and migrated, the engine's auto volumes checked after each.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "components/loop/queued_calls.h"
#include "disk_export.h"
#include "../machine_environment.h"
#include "e2e_support.h"
#include "engine_events.h"
#include "install_actions.h"
#include "registry_values.h"
#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

namespace fs = std::filesystem;

// The tests share one machine, started by a global environment that googletest sets up before the
// first test and owns from here on. Volumes holds a test's disks, Events turns engine
// notifications into calls queued for the main thread, and Handles gathers the handles of removed
// volumes. What a notification reports therefore shows in the model once the test has run the
// queue. Results are checked from two sides, in the model and through tvcmd, the drive's folder or
// a fresh read of the engine's definitions. TearDown has to leave the machine without mounted
// disks or definitions, because later tests count both.
const ::testing::Environment *const gMachine =
    ::testing::AddGlobalTestEnvironment(new testing::MachineEnvironment("mgrcore"));

class DiskModel : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler exists before the connection, which may deliver an event at once.
        Events = std::make_unique<TEngineEvents>(Volumes, Handles, TEngineEvents::THooks{});
        ASSERT_TRUE(ConnectEngine([this](const TEngineEvent *event) { Events->OnEngineEvent(event); }))
            << "error " << TvapiGetErrorCode();
    }
    void TearDown() override {
        // Disconnecting first keeps a late notification from reaching Events after it is freed;
        // the call waits for a handler still running.
        DisconnectEngine();
        Events.reset();
        // Every disk and definition goes, so that each test starts from nothing.
        TOpenVolumeList open(ovAll);
        // The open volumes are asked for instead of walking Volumes, so a disk mounted past the
        // model, as with tvcmd create, goes too.
        for (const auto &volume : open)
            volume->Unmount(true);
        TvapiDeleteAllAutoVolumes();
    }
    e2e::ProgramResult Tvcmd(const std::vector<std::string> &args) {
        return e2e::Tvcmd(testing::MachineEnvironment::Folder, args);
    }
    std::string Drive(char letter) const {
        return testing::MachineEnvironment::Folder + "/drives/" + std::string(1, letter);
    }
    std::string Path(const std::string &name) const { return testing::MachineEnvironment::Root + "/" + name; }
    // The engine's auto volumes as an export writes them.
    std::string StoredDefinitions() {
        TUserVolumeList list;
        list.LoadFromEngine();
        // The file stays behind and the refused imports take it as their template, so the most
        // recent call decides what it holds.
        std::string file = Path("stored.json");
        ExportDisksJson(list, file);
        return ReadWholeFile(file);
    }
    static std::unique_ptr<TUserVolume> Disk(char16_t letter, TFileSystem fileSystem, uint64_t megabytes) {
        auto disk = std::make_unique<TUserVolume>();
        disk->SetLetter(letter);
        disk->FileSystem = fileSystem;
        disk->Size = megabytes << 20;
        return disk;
    }
    // Runs the main thread's queue until the handle was reported removed.
    bool RemovalReported(TvVolumeHandle handle) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            tvui::RunQueuedCalls();
            // Collect removes the handle it finds, so asking for the same handle again would run
            // into the timeout.
            if (Handles.Collect(handle))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TUserVolumeList Volumes;
    TVolumeHandleList Handles;
    // Declared last and so destroyed first, since it is built on Volumes and Handles.
    std::unique_ptr<TEngineEvents> Events;
};

// A disconnect returns only once a call of the handler under way on the notification thread
// has returned, since what the handler reaches is freed right after; a handler that disconnects
// itself does not wait for its own call.
TEST_F(DiskModel, ADisconnectWaitsForTheHandlerCallUnderWay) {
    DisconnectEngine();
    std::atomic<bool> entered{false}, returned{false};
    ASSERT_TRUE(ConnectEngine([&](const TEngineEvent *) {
        entered = true;
        entered.notify_all();
        // The pause holds the handler open while the other thread disconnects; a disconnect that
        // did not wait would find returned still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
    }));
    // Codes are one above the kinds, so the kind plus one is what the thunk expects. Calling it
    // directly gives a notification at a chosen moment.
    std::thread notifier([] { EngineEventThunk(0, ekVolumesChanged + 1); });
    // Blocks until the handler is inside its call; disconnecting earlier could remove the handler
    // before it ran and leave nothing to wait for.
    entered.wait(false);
    DisconnectEngine();
    EXPECT_TRUE(returned.load()) << "the disconnect returned while the handler ran";
    notifier.join();

    // Here the join is the check: a handler waiting for its own call to end would hang.
    ASSERT_TRUE(ConnectEngine([](const TEngineEvent *) { DisconnectEngine(); }));
    std::thread self([] { EngineEventThunk(0, ekVolumesChanged + 1); });
    self.join();
}

TEST_F(DiskModel, ADiskIsStoredMountedGrownSavedAndUnmounted) {
    auto made = Disk(u'R', fsNTFS, 64);
    made->VolumeLabel = "Work:Data";
    made->Folders = {"Docs", "Music\\Old"};
    made->Mountable = true;
    // Taken before the move; the list receives the same object, so the reference stays valid as
    // long as the list holds the disk.
    TUserVolume &disk = *made;
    Volumes.Add(std::move(made));
    // Lines that would leave the drive are not made (the engine refuses to store them).
    disk.Folders.push_back("..\\escape");
    disk.Folders.push_back("\\rooted");
    disk.MountAndPrepare();
    ASSERT_TRUE(disk.Mounted);
    ASSERT_NE(disk.GetHandle(), 0u);

    e2e::ProgramResult status = Tvcmd({"status", "R"});
    ASSERT_EQ(status.Code, 0) << status.Err;
    EXPECT_NE(status.Out.find("Virtual size:    64.0 MB (67108864 bytes)"), std::string::npos) << status.Out;
    EXPECT_NE(status.Out.find("File system:     ntfs"), std::string::npos) << status.Out;
    EXPECT_NE(Tvcmd({"list"}).Out.find("R:"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(Drive('R') + "/Docs"));
    EXPECT_TRUE(fs::is_directory(Drive('R') + "/Music/Old"));
    EXPECT_FALSE(fs::exists(Drive('R') + "/../escape"));
    EXPECT_FALSE(fs::exists(Drive('R') + "/rooted"));
    EXPECT_EQ(disk.GetFileSystemName(), "NTFS");
    std::string label;
    std::string name;
    ASSERT_TRUE(e2e::FileSystemOf(testing::MachineEnvironment::Folder, 'R', name, label));
    EXPECT_EQ(label, "Work_Data");
    std::ofstream(Drive('R') + "/Docs/note.txt") << "kept across the growth\n";

    // Growing must keep the contents, so the note written before is read back after it; 96 << 20
    // is the 100663296 that tvcmd prints.
    disk.Resize(96 << 20);
    EXPECT_EQ(disk.Size, 96ull << 20);
    EXPECT_TRUE(disk.Mounted);
    EXPECT_NE(Tvcmd({"status", "R"}).Out.find("(100663296 bytes)"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Drive('R') + "/Docs/note.txt"), "kept across the growth\n");

    const std::string image = e2e::WindowsPath(Path("saved.img"));
    disk.SaveAs(image);
    EXPECT_GT(fs::file_size(Path("saved.img")), 96ull << 20);
    EXPECT_EQ(GetImageVolumeSize(Path("saved.img")), 96ull << 20);
    EXPECT_THROW(disk.SaveAs(e2e::WindowsPath(Path("saved.vhd"))), EVolumeError);

    // Kept before the unmount, because the removal is reported under this handle afterwards.
    TvVolumeHandle handle = disk.GetHandle();
    disk.Unmount(false);
    EXPECT_FALSE(disk.Mounted);
    EXPECT_TRUE(RemovalReported(handle));
    EXPECT_EQ(Tvcmd({"status", "R"}).Code, 1);
    disk.RefreshState();
    EXPECT_FALSE(disk.Mounted);

    // The definition stays in the engine as it was stored.
    TUserVolumeList loaded;
    loaded.LoadFromEngine();
    ASSERT_EQ(loaded.Count(), 1u);
    EXPECT_EQ(loaded[0].Letter, u'R');
    EXPECT_EQ(loaded[0].FileSystem, fsNTFS);
    EXPECT_EQ(loaded[0].Size, 64ull << 20); // the stored definition, not the live size
    EXPECT_EQ(loaded[0].VolumeLabel, "Work_Data");
    EXPECT_TRUE(loaded[0].Mountable);
    Volumes.Remove(&disk);
    TUserVolumeList empty;
    empty.LoadFromEngine();
    EXPECT_EQ(empty.Count(), 0u);
}

TEST_F(DiskModel, AnImageBackedDiskFlushesToItsImageAndReportsTheSave) {
    const std::string image = Path("bound.img");
    ASSERT_EQ(Tvcmd({"create-image", image, "--size", "64M", "--fs", "exfat"}).Code, 0);
    // Size 0 leaves the size to the image, which was made with 64M, hence the 64 MiB expected of
    // the mounted volume.
    auto made = Disk(u'S', fsRAW, 0);
    made->ImageFile = e2e::WindowsPath(image);
    made->SaveToImage = true;
    made->AutoFlush = true;
    made->AutoFlushMinutes = 1; // a minute of the machine's clock, which runs ten times as fast
    TUserVolume &disk = *made;
    Volumes.Add(std::move(made));
    disk.MountAndPrepare();
    EXPECT_EQ(disk.Volume.FlushSeconds, 60u);
    EXPECT_EQ(disk.GetVolumeSize(), 64ull << 20);
    std::ofstream(Drive('S') + "/inside.txt") << "flushed\n";
    disk.Flush();
    EXPECT_NE(ReadWholeFile(image).find("flushed\n"), std::string::npos); // the file's data is in the image
    // A flush asked for by hand does not count as a save, so the wait below can end just through
    // the automatic one.
    EXPECT_EQ(disk.LastSaved, 0);
    // The automatic save's start and end reach the disk through the main thread's queue.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // LastSaved is -1 while a save runs and a time stamp once it ended, so the loop goes on for
    // both 0 and -1. One minute of the faster clock is about six real seconds, well inside the
    // limit.
    while (disk.LastSaved <= 0 && std::chrono::steady_clock::now() < until) {
        tvui::RunQueuedCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(disk.LastSaved, 0);
    TUserVolumeList loaded;
    loaded.LoadFromEngine();
    ASSERT_EQ(loaded.Count(), 1u);
    EXPECT_EQ(loaded[0].ImageFile, e2e::WindowsPath(image));
    EXPECT_TRUE(loaded[0].AutoFlush);
    EXPECT_EQ(loaded[0].AutoFlushMinutes, 1u);
    EXPECT_TRUE(loaded[0].Folders.empty());
    // A disk bound to an image still lives in memory, so it is listed under ovMemory and not under
    // ovImage.
    TOpenVolumeList memory(ovMemory), images(ovImage);
    EXPECT_EQ(memory.Count(), 1u);
    EXPECT_EQ(images.Count(), 0u);
    EXPECT_EQ(memory[0].GetLetter(), u'S');
    EXPECT_EQ(memory[0].GetImagePath(), e2e::WindowsPath(image));
    Volumes.UnmountAll();
    EXPECT_EQ(Volumes.CountMounted(), 0);
}

TEST_F(DiskModel, ALetterChangeWhoseStoreFailsKeepsTheOldDefinition) {
    auto made = Disk(u'T', fsExFAT, 64);
    TUserVolume &disk = *made;
    Volumes.Add(std::move(made));
    std::string before = StoredDefinitions();
    disk.SetLetter(u'C'); // the system drive: the engine refuses it
    // The old letter is passed separately because the disk already carries the new one, and the
    // stored definition has to be found under T.
    EXPECT_THROW(Volumes.Update(disk, "T"), EVolumeError);
    EXPECT_EQ(StoredDefinitions(), before);
    disk.SetLetter(u'U');
    // Still T, since the refused update left the definition under that letter.
    Volumes.Update(disk, "T");
    EXPECT_NE(StoredDefinitions().find("\"letter\": \"U\""), std::string::npos);
    EXPECT_EQ(StoredDefinitions().find("\"letter\": \"T\""), std::string::npos);
}

TEST_F(DiskModel, RecordsBecomeDisks) {
    const WCHAR *folders[] = {u"\\Docs", u"\\A\\B"};
    // The format value is built as GetFormatSpec builds it: 12 in the upper half for clusters of
    // 4096 bytes, 4 in the lower for exFAT. The lower-case v comes back as V.
    ASSERT_TRUE(TvapiAddAutoVolumeEx(u'v', nullptr, 0, 0x8 | 0x4 | 0x400 | 0x800 | 0x1000, 0, 0, 64 << 20,
                                     (12u << 16) | 4, "LBL", nullptr, folders, 2, 0, 0))
        << TvapiGetErrorCode();
    const std::string image = e2e::WindowsPath(Path("record.img"));
    ASSERT_EQ(Tvcmd({"create-image", Path("record.img"), "--size", "64M", "--fs", "exfat"}).Code, 0);
    ASSERT_TRUE(TvapiAddAutoVolumeEx(u'W', nullptr, 0, 0x8 | 0x4, 0, 0x3, 64 << 20, 0, "", Wide(image).c_str(), nullptr,
                                     0, 3, 90))
        << TvapiGetErrorCode();
    TUserVolumeList list;
    list.LoadFromEngine();
    ASSERT_EQ(list.Count(), 2u);
    const TUserVolume &disk = list[0];
    EXPECT_EQ(disk.Letter, u'V');
    EXPECT_EQ(disk.FileSystem, fsExFAT);
    EXPECT_EQ(disk.ClusterSize, 4096u);
    EXPECT_FALSE(disk.Mountable);
    EXPECT_TRUE(disk.Dynamic);
    EXPECT_TRUE(disk.Trim);
    EXPECT_FALSE(disk.FlushOnSleep);
    EXPECT_FALSE(disk.SaveToImage);
    EXPECT_EQ(disk.VolumeLabel, "LBL");
    // The records carry a leading backslash, which reading takes off; the inner one stays.
    EXPECT_EQ(disk.Folders, (std::vector<std::string>{"Docs", "A\\B"}));
    EXPECT_FALSE(disk.AutoFlush);
    const TUserVolume &bound = list[1];
    EXPECT_EQ(bound.ImageFile, image);
    EXPECT_TRUE(bound.SaveToImage);
    EXPECT_TRUE(bound.FlushOnSleep);
    EXPECT_TRUE(bound.Mountable);
    EXPECT_TRUE(bound.AutoFlush);
    EXPECT_EQ(bound.AutoFlushMinutes, 1u); // 90 seconds
}

TEST_F(DiskModel, ExportThenImportGivesTheSameDefinitions) {
    auto first = Disk(u'R', fsNTFS, 128);
    first->VolumeLabel = "Left";
    first->Folders = {"One", "Two\\Three"};
    first->Mountable = true;
    first->Dynamic = true;
    first->Trim = true;
    first->ClusterSize = 4096;
    Volumes.Add(std::move(first));
    auto second = Disk(u'S', fsExFAT, 64);
    second->Size += 512 << 10; // a remainder of a mebibyte is dropped
    Volumes.Add(std::move(second));
    std::string file = Path("disks.json");
    ExportDisksJson(Volumes, file);
    std::string exported = ReadWholeFile(file);
    EXPECT_EQ(exported.substr(0, 49), "{\n  \"platform\": \"windows\",\n  \"version\": 1,\n  \"dis");
    EXPECT_NE(exported.find("\"size\": 64,"), std::string::npos);

    TUserVolumeList fresh;
    // ImportDisks replaces the stored definitions and refuses a list that was not read from the
    // engine first.
    fresh.LoadFromEngine();
    ImportDisks(fresh, file);
    EXPECT_EQ(fresh.Count(), 2u);
    // The engine's definitions are exported anew after the import, so equal text means that no
    // exported field was lost or reordered on the way.
    EXPECT_EQ(StoredDefinitions(), exported);
}

TEST_F(DiskModel, RefusedImportsLeaveTheAutoVolumesAsTheyWere) {
    Volumes.Add(Disk(u'R', fsNTFS, 64));
    std::string before = StoredDefinitions();
    std::string good = ReadWholeFile(Path("stored.json"));
    // A case swaps one piece of the valid export, From, for To and names the message the import
    // must give, so a failure points at that single change.
    struct Case {
        const char *Name;
        std::string From, To;
        const char *Message;
    };
    // The size case is one past the limit, 256 TB being 268435456 MiB; 32 in the small case is a
    // proper number but under the NTFS minimum, hence another message.
    const Case cases[] = {
        {"platform", "\"windows\"", "\"Windows\"",
         "This configuration was created on a different platform and cannot be imported."},
        {"member", "\"numaSpecified\": false", "\"numaSpecifie\": false",
         "The imported file is missing a required field: numaSpecified"},
        {"file system", "\"NTFS\"", "\"ext4\"", "The imported file contains an unsupported file system: ext4"},
        {"letter", "\"letter\": \"R\"", "\"letter\": \"RS\"", "Incorrect value for letter: \"RS\""},
        {"size", "\"size\": 64", "\"size\": 268435457", "Incorrect value for size: 268435457"},
        {"small", "\"size\": 64", "\"size\": 32", "NTFS requires the disk to be 64 MB to 256 TB in size"},
        {"folder", "\"folders\": []", "\"folders\": [\"..\\\\up\"]", "Incorrect parameter: \"..\\up\""},
        {"cluster", "\"clusterSize\": 0", "\"clusterSize\": 3000", "Incorrect value for clusterSize: 3000"},
        {"boolean", "\"trim\": false", "\"trim\": \"no\"", "Incorrect value for trim: \"no\""},
    };
    for (const Case &c : cases) {
        std::string text = good;
        size_t at = text.find(c.From);
        // A From missing from the export would make replace throw out_of_range; this names the
        // case instead.
        ASSERT_NE(at, std::string::npos) << c.Name;
        text.replace(at, c.From.size(), c.To);
        std::string file = Path("bad.json");
        std::ofstream(file, std::ios::trunc) << text;
        TUserVolumeList list;
        list.LoadFromEngine();
        try {
            ImportDisks(list, file);
            ADD_FAILURE() << c.Name << " was imported";
        } catch (const EFormattedError &error) {
            EXPECT_STREQ(error.what(), c.Message) << c.Name;
        }
        EXPECT_EQ(StoredDefinitions(), before) << c.Name;
        EXPECT_EQ(list.Count(), 1u) << c.Name;
    }
    // A file the engine refuses half-way (the system drive's letter, after a good disk): the old
    // definitions are stored again.
    std::string twice = good;
    // The search text is 10 characters long; the eleventh skips the line break after the bracket,
    // so item begins with the disk's own lines.
    size_t disks = twice.find("\"disks\": [") + 11;
    size_t end = twice.rfind("]");
    std::string item = twice.substr(disks, end - disks);
    std::string other = item;
    other.replace(other.find("\"letter\": \"R\""), 13, "\"letter\": \"C\"");
    std::string renamed = item;
    renamed.replace(renamed.find("\"letter\": \"R\""), 13, "\"letter\": \"Q\"");
    // Q goes in first and is accepted, then C is refused, so the import fails with one new
    // definition already stored.
    twice.replace(disks, end - disks, renamed + "," + other);
    std::ofstream(Path("half.json"), std::ios::trunc) << twice;
    TUserVolumeList half;
    half.LoadFromEngine();
    // EVolumeError, unlike the cases above: the file passes the manager's own checks and the
    // engine does the refusing.
    EXPECT_THROW(ImportDisks(half, Path("half.json")), EVolumeError);
    EXPECT_EQ(StoredDefinitions(), before);
    EXPECT_EQ(half.Count(), 1u);

    // A list that was not read from the engine is not replaced.
    TUserVolumeList unread;
    EXPECT_THROW(ImportDisks(unread, Path("stored.json")), EFormattedError);
    EXPECT_EQ(StoredDefinitions(), before);
}

TEST_F(DiskModel, TheOldDiskListAndAutostartMoveOver) {
    std::string data = Path("common");
    fs::create_directories(data);
    ::chmod(data.c_str(), 0755);
    // The second disk has no letter and is left out, so one definition results: 1024 MiB become 1
    // << 30 bytes, file system 3 is NTFS, and manual TRUE turns Mountable off.
    std::ofstream(data + "/ardeno.xml") << "<?xml version=\"1.0\"?><ardeno><mount>\n<!-- old -->\n"
                                           "<disk><letter>R</letter><size>1024</size><filesystem>3</filesystem>"
                                           "<manual>TRUE</manual></disk><disk><size>5</size></disk>"
                                           "</mount></ardeno>";
    {
        TRegistryKey run(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", true);
        ASSERT_TRUE(run.Opened());
        ASSERT_TRUE(run.WriteString("TellvaneArdeno", "\"/opt/tellvane/tvmanager\" /hide"));
    }
    MigrateLegacySettings(data);
    EXPECT_FALSE(fs::exists(data + "/ardeno.xml"));
    TUserVolumeList list;
    list.LoadFromEngine();
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0].Letter, u'R');
    EXPECT_EQ(list[0].Size, 1ull << 30);
    EXPECT_EQ(list[0].FileSystem, fsNTFS);
    EXPECT_FALSE(list[0].Mountable);
    std::string command;
    // The command moves unchanged from the machine's Run key to the user's, and the machine's
    // value goes.
    EXPECT_TRUE(TRegistryKey(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false)
                    .ReadString("TellvaneArdeno", command));
    EXPECT_EQ(command, "\"/opt/tellvane/tvmanager\" /hide");
    EXPECT_FALSE(TRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false)
                     .ValueExists("TellvaneArdeno"));

    // A list any user could have written is not read.
    ::chmod(data.c_str(), 0777);
    std::ofstream(data + "/ardeno.xml") << "<ardeno><mount><d><letter>Q</letter><size>64</size></d></mount></ardeno>";
    MigrateLegacySettings(data);
    EXPECT_TRUE(fs::exists(data + "/ardeno.xml"));
    TUserVolumeList after;
    after.LoadFromEngine();
    EXPECT_EQ(after.Count(), 1u);
}

TEST_F(DiskModel, EjectRequestsAndVolumeChangesReachTheDisks) {
    auto made = Disk(u'U', fsExFAT, 64);
    TUserVolume &disk = *made;
    Volumes.Add(std::move(made));
    int unmounts = 0, views = 0;
    // A second dispatcher with counting hooks, called directly on this thread, so its effects show
    // at once without running the queue. The fixture's own Events stays connected but does not
    // touch these counters.
    TEngineEvents events(Volumes, Handles,
                         TEngineEvents::THooks{[&](TDismountable &volume) {
                                                   ++unmounts;
                                                   volume.Unmount(true);
                                                   return true;
                                               },
                                               [&] { ++views; }, nullptr});
    // A disk mounted by another program shows as mounted once the engine says its volumes changed.
    ASSERT_EQ(Tvcmd({"create", "--size", "64M", "--fs", "exfat", "--letter", "U"}).Code, 0);
    EXPECT_FALSE(disk.Mounted);
    events.DispatchEngineEvent({ekVolumesChanged, 0});
    EXPECT_TRUE(disk.Mounted);
    EXPECT_NE(disk.GetHandle(), 0u);
    EXPECT_EQ(views, 1);
    // A removal request for a volume nobody configured or mounted from an image does nothing.
    events.DispatchEngineEvent({ekEjectRequested, disk.GetHandle() + 1});
    EXPECT_EQ(unmounts, 0);
    // The system asks for the disk's removal: it is unmounted and its definition stays.
    std::string before = StoredDefinitions();
    // The hook above does the unmounting; the definitions are compared to show that a removal
    // request touches the mount alone.
    events.DispatchEngineEvent({ekEjectRequested, disk.GetHandle()});
    EXPECT_EQ(unmounts, 1);
    EXPECT_FALSE(disk.Mounted);
    EXPECT_EQ(Tvcmd({"status", "U"}).Code, 1);
    EXPECT_EQ(StoredDefinitions(), before);
}

TEST_F(DiskModel, TheThunkPassesKindsAndSurvivesHandlerChanges) {
    std::atomic<int> seen{0};
    std::atomic<int> lastKind{-1};
    ASSERT_TRUE(ConnectEngine([&](const TEngineEvent *event) {
        lastKind = event->Kind;
        ++seen;
    }));
    // Code 1 arrives as kind 0 and code 7 as kind 6; code 8 lies past the last kind and is
    // dropped, so seen stays at 2.
    EngineEventThunk(5, 1);
    EXPECT_EQ(lastKind.load(), 0);
    EngineEventThunk(5, 7);
    EXPECT_EQ(lastKind.load(), 6);
    EngineEventThunk(5, 8);
    EXPECT_EQ(seen.load(), 2);
    std::atomic<bool> done{false};
    std::thread library([&] {
        while (!done)
            EngineEventThunk(9, 3);
    });
    // The other thread keeps calling the thunk while the handler is taken away and put back 2000
    // times, so calls can fall before, between and during the changes.
    for (int i = 0; i < 2000; ++i) {
        DisconnectEngine();
        ASSERT_TRUE(ConnectEngine([&](const TEngineEvent *) { ++seen; }));
    }
    done = true;
    library.join();
    DisconnectEngine();
    // Read after the join and the disconnect, when nothing can raise it any more; the thunk call
    // below must then reach no handler.
    int count = seen.load();
    EngineEventThunk(9, 3);
    EXPECT_EQ(seen.load(), count);
}

} // namespace
} // namespace mgr
