// Autoflush of a memory volume bound to its image: on the fast kernel clock a period of
// 1 s posts "save starts" and "save ended" around each save, and the image holds what was
// written; a save that fails is counted where no event tells it.
#include "volume_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>

#include "volume/autoflush.h"
#include "client_events_fixture.h"
#include "image/image_save.h"
#include "statistics/statistics_slots.h"
#include "volume/volume_save.h"

namespace {

// 1 s of kernel time is 10 ms.
class ImageAutoflushTest : public VolumeTest {
protected:
    ImageAutoflushTest() : VolumeTest(100.0) {}

    void SetUp() override {
        VolumeTest::SetUp();
        char pattern[] = "/tmp/tv-autoflush-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        VolSaveImageHook = VolSaveOwnImage;
        gReceived.events.clear();
        ASSERT_EQ(tvnt::CreateLogonSession({1000, 1, false}, &logon_), STATUS_SUCCESS);
        ASSERT_EQ(tvnt::CreateUserProcess(logon_, &process_), STATUS_SUCCESS);
    }
    void OnStop() override {
        VolumeTest::OnStop();
        ObDereferenceObject(process_);
        tvnt::EndLogonSession(logon_);
        std::filesystem::remove_all(dir_);
    }

    // "\??\C:" + the host path of a name in the folder; kept alive by the fixture.
    PCUNICODE_STRING Nt(const std::string &name) {
        std::u16string &text = paths_.emplace_back(u"\\??\\C:");
        for (char c : dir_ + "/" + name) {
            text.push_back(c == '/' ? u'\\' : (char16_t)c);
        }
        strings_.push_back({(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), text.data()});
        return &strings_.back();
    }

    // A memory volume loaded from a new native image of 8 MiB and bound to it.
    TvVolume *MakeImageVolume(const std::string &name) {
        TvBackend *backend = nullptr;
        ULONG problem = 0;
        EXPECT_EQ(ImgCreateBackend(TV_MOUNT_MEMORY, 0, 8ull << 20, nullptr, &backend, &problem), STATUS_SUCCESS);
        EXPECT_EQ(ImgSaveImage(backend, 0, Nt(name)), STATUS_SUCCESS);
        ImgReleaseBackend(&backend);
        EXPECT_EQ(ImgCreateBackend(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, 0, 0, Nt(name), &backend, &problem),
                  STATUS_SUCCESS);
        TvVolume *volume = nullptr;
        EXPECT_EQ(VolDispCreateVolume(backend, TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, &volume), STATUS_SUCCESS);
        if (volume == nullptr) {
            ImgReleaseBackend(&backend);
            return nullptr;
        }
        volumes_.push_back(volume);
        return volume;
    }

    std::vector<UCHAR> ReadAt(const std::string &name, ULONGLONG offset, size_t length) {
        std::vector<UCHAR> data(length);
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        in.seekg((std::streamoff)offset);
        in.read(reinterpret_cast<char *>(data.data()), (std::streamsize)length);
        return data;
    }

    // Position of the first event code for handle at or after from, or npos.
    static size_t Find(TvVolumeHandle handle, ULONG code, size_t from = 0) {
        std::lock_guard<std::mutex> hold(gReceived.lock);
        for (size_t i = from; i < gReceived.events.size(); ++i) {
            if (gReceived.events[i].first == handle && gReceived.events[i].second == code) {
                return i;
            }
        }
        return std::string::npos;
    }

    std::string dir_;
    std::list<std::u16string> paths_;
    std::list<UNICODE_STRING> strings_;
    LUID logon_ = {};
    PEPROCESS process_ = nullptr;
};

TEST_F(ImageAutoflushTest, PeriodicSavePostsEventsAndReachesTheImage) {
    TvVolume *volume = MakeImageVolume("a.img");
    ASSERT_NE(volume, nullptr);
    ClientThread client(process_);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    std::vector<UCHAR> data(8192);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = (UCHAR)(i * 5 + 1);
    }
    StoreStatusBlock block = {};
    ASSERT_EQ(
        StoreWrite(volume->backend->store, 0, data.data(), 3ull << 20, (ULONG)data.size(), &block, StoreCopyPlain),
        STATUS_SUCCESS);
    ASSERT_EQ(VolSetAutoflush(volume, 1, TV_SAVE_INCREMENTAL), STATUS_SUCCESS);
    TvVolumeHandle handle = VolToHandle(volume);
    EXPECT_TRUE(WaitFor([&] { return Find(handle, TV_EVENT_AUTO_SAVE_ENDED) != std::string::npos; }));
    ASSERT_EQ(VolSetAutoflush(volume, 0, 0), STATUS_SUCCESS);
    size_t starts = Find(handle, TV_EVENT_AUTO_SAVE_STARTS);
    ASSERT_NE(starts, std::string::npos);
    EXPECT_NE(Find(handle, TV_EVENT_AUTO_SAVE_ENDED, starts + 1), std::string::npos);
    EXPECT_EQ(ReadAt("a.img", 4096 + (3ull << 20), data.size()), data);
    EXPECT_EQ(volume->backend->lastSaveStatus, STATUS_SUCCESS);
    client.Finish();
}

TEST_F(ImageAutoflushTest, FailedSaveIsCountedAndBothEventsCome) {
    TvVolume *volume = MakeImageVolume("b.img");
    ASSERT_NE(volume, nullptr);
    ClientThread client(process_);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    std::vector<UCHAR> data(4096, 0x5A);
    StoreStatusBlock block = {};
    ASSERT_EQ(
        StoreWrite(volume->backend->store, 0, data.data(), 6ull << 20, (ULONG)data.size(), &block, StoreCopyPlain),
        STATUS_SUCCESS);
    // A file-size limit below the write stands for a full disk: the save's write fails.
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limit = saved;
    limit.rlim_cur = 1ull << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    LONG64 failed = StatsFailedAutomaticSaves;
    ASSERT_EQ(VolSetAutoflush(volume, 1, TV_SAVE_INCREMENTAL), STATUS_SUCCESS);
    TvVolumeHandle handle = VolToHandle(volume);
    bool ended = WaitFor([&] { return Find(handle, TV_EVENT_AUTO_SAVE_ENDED) != std::string::npos; });
    ASSERT_EQ(VolSetAutoflush(volume, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_TRUE(ended);
    EXPECT_NE(Find(handle, TV_EVENT_AUTO_SAVE_STARTS), std::string::npos);
    EXPECT_GT(StatsFailedAutomaticSaves, failed);
    EXPECT_FALSE(NT_SUCCESS(StatsLastAutomaticSaveFailure));
    EXPECT_FALSE(NT_SUCCESS(volume->backend->lastSaveStatus));
    EXPECT_EQ(ReadAt("b.img", 4096 + (6ull << 20), data.size()), std::vector<UCHAR>(data.size(), 0));
    // The dirty sectors were kept: the next save writes them.
    ASSERT_EQ(ImgSaveImage(volume->backend, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ReadAt("b.img", 4096 + (6ull << 20), data.size()), data);
    client.Finish();
}

} // namespace
