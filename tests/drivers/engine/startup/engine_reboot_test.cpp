// Auto volumes across a reboot: the kernel stops (the volume marked for it is saved to its
// image) and boots again on the same state folder; the engine recreates its volumes, with
// their letters and the saved contents.
#include "engine_driver_fixture.h"

#include <atomic>

#include "statistics/statistics_slots.h"
#include "volume/volume.h"

namespace {

class EngineRebootTest : public EngineDriverTest {
protected:
    // Reads or writes the first bytes of the volume through its device.
    static NTSTATUS Transfer(TvVolumeHandle volume, bool write, std::vector<UCHAR> *data) {
        return VolumeTransfer(volume, write, 0, data);
    }

    static TvVolumeHandle ByLetter(WCHAR letter) {
        for (TvVolumeHandle handle : ListVolumes()) {
            if (Query(handle).DriveLetter == letter) {
                return handle;
            }
        }
        return 0;
    }
};

TEST_F(EngineRebootTest, AutoVolumesComeBack) {
    const std::u16string image = NtPath(folder_ + "/saved.img");
    TvCreateImageFileRequest head = {};
    head.Kind = TV_IMAGE_FILE_NATIVE;
    head.VolumeSize = 8ull << 20;
    head.PathLength = (USHORT)(image.size() * 2);
    std::vector<UCHAR> create = Bytes(head);
    Append(&create, image);
    ASSERT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, create, 4).Status, STATUS_SUCCESS);

    ASSERT_EQ(
        Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'R', 0x8 | 0x800, 16ull << 20, u"", "RAMDISK", 1)).Status,
        STATUS_SUCCESS);
    ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'S', 0x8, 0, image, "", 0, 0x1)).Status,
              STATUS_SUCCESS);
    RestartEngine();
    TvVolumeHandle saved = ByLetter(u'S');
    ASSERT_NE(saved, 0u);
    std::vector<UCHAR> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = (UCHAR)(i * 7 + 1);
    }
    ASSERT_EQ(Transfer(saved, true, &pattern), STATUS_SUCCESS);

    Reboot();
    std::vector<TvVolumeHandle> volumes = ListVolumes();
    ASSERT_EQ(volumes.size(), 2u);
    TvVolumeHandle ram = ByLetter(u'R');
    ASSERT_NE(ram, 0u);
    TvVolumeInfo info = Query(ram);
    EXPECT_EQ(+info.Size, 16ull << 20);
    EXPECT_NE(+info.State & TV_STATE_HAS_LETTERS, 0u);
    saved = ByLetter(u'S');
    ASSERT_NE(saved, 0u);
    EXPECT_EQ(+Query(saved).Properties, 0x1u);
    std::vector<UCHAR> read(pattern.size());
    ASSERT_EQ(Transfer(saved, false, &read), STATUS_SUCCESS);
    EXPECT_EQ(read, pattern);
}

// What the kernel stops with and boots again with, without any auto volume: the engine
// starts on the same folder and keeps its settings.
TEST_F(EngineRebootTest, SettingsSurviveAReboot) {
    TvSettings off = {0};
    ASSERT_EQ(Control(IOCTL_TV_SET_SETTINGS, Bytes(off)).Status, STATUS_SUCCESS);
    Reboot();
    ControlReply settings = Control(IOCTL_TV_GET_SETTINGS, {}, 4);
    ASSERT_EQ(settings.Status, STATUS_SUCCESS);
    EXPECT_EQ(Read<ULONG>(settings.Output), 0u);
    EXPECT_TRUE(ListVolumes().empty());
}

// At the stop, a volume's last reference may go after the volume has left the handle table
// (an autoflush or a save at shutdown still holds it): its teardown then waits for its
// thread, and its memory must still be back before the engine's unload returns. Here the
// teardown is held just past the table, where the volume's thread is asked to end.
TEST_F(EngineRebootTest, TheStopWaitsForAVolumeReleasedLate) {
    auto *volume = reinterpret_cast<TvVolume *>(VolDecodeHandle(CreateVolume(8ull << 20, 0x8)));
    ASSERT_TRUE(VolTryReference(volume));
    ASSERT_GT(ReadNoFence64(&StatsAllocatedMemory), 0);
    std::atomic<bool> returned{false};
    std::atomic<LONG64> heldAtReturn{-1};
    std::thread stop([&] {
        StopEngine();
        heldAtReturn = ReadNoFence64(&StatsAllocatedMemory);
        returned = true;
    });
    // Removed and reaped: only the reference taken above keeps the volume.
    const ULONG removed = VOL_STATE_DEVICE_DELETED | VOL_STATE_REFERENCE_DROPPED;
    ASSERT_TRUE(WaitFor([&] { return (VolState(volume) & removed) == removed; }));
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread blocker([&] {
        KeWaitForSingleObject(&volume->requestMutex, Executive, KernelMode, FALSE, nullptr);
        holding = true;
        WaitFor([&] { return letGo.load(); }, 60000);
        KeReleaseMutex(&volume->requestMutex, FALSE);
    });
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    std::thread release([volume] { VolRelease(volume); });
    // Leaves the table at once, then waits for its thread's end.
    EXPECT_TRUE(WaitFor([] { return VolCount() == 0; }));
    EXPECT_FALSE(WaitFor([&] { return returned.load(); }, 1000)) << "the unload returned before the release ended";
    letGo = true;
    release.join();
    blocker.join();
    stop.join();
    EXPECT_EQ(heldAtReturn.load(), 0) << "store memory still held when the unload returned";
}

} // namespace
