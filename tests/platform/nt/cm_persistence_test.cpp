// The registry across reboots: non-volatile keys come back from the state folder,
// volatile ones do not, and a save cut short or a damaged file never loses the state
// that was last written whole.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cm_test_support.h"

namespace {

using namespace cmtest;
namespace fs = std::filesystem;

// Runs the registry through boots and shutdowns on a state folder private to each test, then
// checks what a later boot reads back. Most tests store one DWORD through WriteGeneration, whose
// flush makes each call a save of its own, and read it after another boot with ReadGeneration.
// Between the two, tests damage, delete or replace files in the folder, so the number read tells
// which saved file was loaded. Tests call Boot and Shutdown themselves, because SetUp and TearDown
// handle only the folder.
const std::u16string kEngine = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine";

class CmPersistence : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep runs in parallel apart. The folder is wiped before use as
        // well as after, since a run that crashed could have left a hive under the same name.
        folder_ = fs::temp_directory_path() / ("cm-persist-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void Boot() {
        tvnt::BootOptions options;
        options.StateFolder = folder_.string();
        // A failing ASSERT here returns from Boot only; the calling test records the failure and
        // carries on.
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    }
    void Reboot() {
        EXPECT_EQ(tvnt::Shutdown(), 0u);
        Boot();
    }
    // Writes the engine's key with one DWORD, flushed.
    void WriteGeneration(ULONG generation) {
        HANDLE key;
        // The key is created on the first call and opened on later ones; both count as success,
        // which lets a test call this repeatedly.
        ASSERT_EQ(Create(key, kEngine), STATUS_SUCCESS);
        ASSERT_EQ(SetDword(key, u"Generation", generation), STATUS_SUCCESS);
        // Two calls in a row leave the second number in registry.hive and the first in
        // registry.hive.prev, because each flush pushes the current file back by one.
        ASSERT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
        ZwClose(key);
    }
    ULONG ReadGeneration() {
        HANDLE key;
        // A missing key reads as 0, so tests number their generations from 1. A key without the
        // value also gives 0, but GetDword records a failure for it.
        if (Open(key, kEngine) != STATUS_SUCCESS)
            return 0;
        ULONG v = GetDword(key, u"Generation");
        ZwClose(key);
        return v;
    }
    fs::path Hive() const { return folder_ / "registry.hive"; }

    fs::path folder_;
};

TEST_F(CmPersistence, RebootKeepsNonVolatileOnly) {
    Boot();
    HANDLE engine, stats, life, auto_;
    ASSERT_EQ(Create(engine, kEngine), STATUS_SUCCESS);
    // The two statistics keys share a parent and get the same value, so only the create option can
    // explain why one is gone after the reboot.
    ASSERT_EQ(Create(stats, u"VolatileStatistics", REG_OPTION_VOLATILE, engine), STATUS_SUCCESS);
    ASSERT_EQ(Create(life, u"LifetimeStatistics", REG_OPTION_NON_VOLATILE, engine), STATUS_SUCCESS);
    // Only the last part of a path is created. "Options" does not exist, so "Options\Auto" is
    // refused and auto_ never needs closing.
    ASSERT_EQ(Create(auto_, u"Options\\Auto", REG_OPTION_NON_VOLATILE, engine), STATUS_OBJECT_NAME_NOT_FOUND);
    ULONGLONG read = 1234567;
    ASSERT_EQ(Set(stats, u"MemoryRead", REG_QWORD, &read, 8), STATUS_SUCCESS);
    ASSERT_EQ(Set(life, u"MemoryRead", REG_QWORD, &read, 8), STATUS_SUCCESS);
    const char16_t path[] = u"C:\\images\\disk.vhdx";
    // The size includes the terminator: 19 characters and a zero make 40 bytes, and the same 40
    // must come back after the reboot.
    ASSERT_EQ(Set(engine, u"ImageFilePath", REG_SZ, path, sizeof(path)), STATUS_SUCCESS);
    UCHAR label[] = {'D', 'A', 'T', 'A'};
    ASSERT_EQ(Set(engine, u"VolumeLabel", REG_BINARY, label, 4), STATUS_SUCCESS);
    for (HANDLE h : {engine, stats, life})
        ZwClose(h);
    Reboot(); // no flush: shutdown saves

    ASSERT_EQ(Open(engine, kEngine), STATUS_SUCCESS);
    EXPECT_EQ(Open(stats, u"VolatileStatistics", engine), STATUS_OBJECT_NAME_NOT_FOUND);
    // Spelled in capitals on purpose: a key loaded from the file must still be found without
    // regard to case.
    ASSERT_EQ(Open(life, u"LIFETIMESTATISTICS", engine), STATUS_SUCCESS);
    ULONG type;
    std::vector<UCHAR> data;
    ASSERT_EQ(Get(life, u"MemoryRead", type, data), STATUS_SUCCESS);
    EXPECT_EQ(type, static_cast<ULONG>(REG_QWORD));
    EXPECT_EQ(data.size(), 8u);
    ASSERT_EQ(Get(engine, u"ImageFilePath", type, data), STATUS_SUCCESS);
    EXPECT_EQ(data.size(), sizeof(path));
    ASSERT_EQ(Get(engine, u"VolumeLabel", type, data), STATUS_SUCCESS);
    EXPECT_EQ(data, std::vector<UCHAR>(label, label + 4));
    for (HANDLE h : {engine, life})
        ZwClose(h);
    // The boot keys are there whatever the file held.
    HANDLE mounted;
    ASSERT_EQ(Open(mounted, u"\\Registry\\Machine\\System\\MountedDevices"), STATUS_SUCCESS);
    ZwClose(mounted);
    tvnt::Shutdown();
}

TEST_F(CmPersistence, ChangesReachTheDiskWithoutAFlush) {
    Boot();
    HANDLE key;
    ASSERT_EQ(Create(key, kEngine), STATUS_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Lazy", 1), STATUS_SUCCESS);
    ZwClose(key);
    // The file is polled every 20 ms, so the test ends soon after it appears and fails only once
    // 10 seconds have passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(Hive()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This has to come before Shutdown, which saves too and would create the file by itself.
    EXPECT_TRUE(fs::exists(Hive()));
    tvnt::Shutdown();
}

TEST_F(CmPersistence, DamagedFilesLeaveTheLastWholeState) {
    Boot();
    WriteGeneration(1);
    WriteGeneration(2); // generation 1 is now the previous file
    tvnt::Shutdown();
    std::vector<char> good;
    {
        std::ifstream in(Hive(), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The damage below touches byte 8 and places 3 and 7 bytes from the end; more than 40 bytes
    // keeps all of them inside the file.
    ASSERT_GT(good.size(), 40u);

    struct Case {
        const char *name;
        // Runs between a shutdown and the next boot. Generation 2 is expected where the main file
        // stays whole, and 1 where the boot has to fall back on the previous file.
        std::function<void()> damage;
        ULONG expected;
    } cases[] = {
        {"crash_before_rename_leaves_a_temp_file",
         [&] { std::ofstream(folder_ / "registry.hive.tmp", std::ios::binary) << "half a hive"; }, 2},
        {"crash_between_renames_leaves_only_the_previous", [&] { fs::remove(Hive()); }, 1},
        {"truncated_main_file", [&] { fs::resize_file(Hive(), good.size() - 7); }, 1},
        {"flipped_byte_in_payload",
         [&] {
             // Opened for reading and writing, because opening for output alone would empty the
             // file instead of changing one byte.
             std::fstream f(Hive(), std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(static_cast<std::streamoff>(good.size() - 3));
             f.put('\x7f');
         },
         1},
        {"not_a_hive", [&] { std::ofstream(Hive(), std::ios::binary) << "garbage"; }, 1},
        {"newer_version",
         [&] {
             std::fstream f(Hive(), std::ios::binary | std::ios::in | std::ios::out);
             // Offset 8 is the byte right after the eight characters "TVREGHIV", the start that
             // the next test gives its broken hive.
             f.seekp(8);
             f.put('\x02');
         },
         1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restore: generation 2 current, generation 1 previous.
        fs::remove(folder_ / "registry.hive.bad");
        // This boot may start from what the last case left. Two flushed writes replace both files,
        // so no case depends on the one before it.
        Boot();
        WriteGeneration(1);
        WriteGeneration(2);
        tvnt::Shutdown();
        c.damage();
        Boot();
        EXPECT_EQ(ReadGeneration(), c.expected);
        tvnt::Shutdown();
    }
}

TEST_F(CmPersistence, NothingGoodMeansAnEmptyHive) {
    // The main file starts like a hive but stops short, and the previous one is empty, so neither
    // can be loaded.
    std::ofstream(Hive(), std::ios::binary) << "TVREGHIV but nothing after";
    std::ofstream(folder_ / "registry.hive.prev", std::ios::binary) << "";
    Boot();
    EXPECT_EQ(ReadGeneration(), 0u);
    HANDLE services;
    EXPECT_EQ(Open(services, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"), STATUS_SUCCESS);
    ZwClose(services);
    EXPECT_TRUE(fs::exists(folder_ / "registry.hive.bad")); // kept for a look, out of the way
    // Starting from nothing must not stop later saves: this write has to survive a reboot like any
    // other.
    WriteGeneration(5);
    Reboot();
    EXPECT_EQ(ReadGeneration(), 5u);
    tvnt::Shutdown();
}

TEST_F(CmPersistence, LinksPlantedAtTheHiveNamesRedirectNothing) {
    // Lies beside the state folder and not in it, so TearDown does not delete it; the last line of
    // the test does.
    fs::path victim = folder_.string() + "-victim";
    std::ofstream(victim, std::ios::binary) << "not the registry's";
    Boot();
    WriteGeneration(6);
    // Planted after boot, so the save meets them: the temporary name, and the current file
    // that a save would keep as the previous generation.
    fs::create_symlink(victim, folder_ / "registry.hive.tmp");
    // create_symlink throws if the name is taken, so the test counts on the first save having left
    // neither of these names behind.
    fs::create_symlink(victim, folder_ / "registry.hive.prev");
    WriteGeneration(7);
    std::ifstream in(victim, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not the registry's");
    // symlink_status looks at the name itself. Plain status would follow a link to the victim,
    // also a regular file, and the check would pass wrongly.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Hive())));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / "registry.hive.prev")));
    Reboot();
    EXPECT_EQ(ReadGeneration(), 7u);
    tvnt::Shutdown();
    // A link in place of the hive itself is neither read through nor written through.
    fs::remove(Hive());
    fs::create_symlink(victim, Hive());
    Boot();
    // The previous file holds 6 or 7, depending on whether the reboot and shutdown above saved
    // once more, so the check sets only a lower bound.
    EXPECT_GE(ReadGeneration(), 6u); // from the previous generation
    WriteGeneration(8);
    Reboot();
    EXPECT_EQ(ReadGeneration(), 8u);
    tvnt::Shutdown();
    std::ifstream again(victim, std::ios::binary);
    content.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not the registry's");
    fs::remove(victim);
}

} // namespace
