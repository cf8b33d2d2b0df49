// Autoflush and saving at shutdown arm saves that run with nobody to tell when they fail:
// both are refused at request time on a volume whose own image cannot be written back
// (no image: STATUS_INVALID_DEVICE_STATE; VHD and VHDX are written back like native images), and the
// volume keeps its properties and period. Turning them off is always accepted.
#include "engine_driver_fixture.h"

#include <cstdlib>
#include <fstream>

namespace {

constexpr ULONG kMemory = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;

class ControlAutomaticSavesTest : public EngineDriverTest {
protected:
    std::string Host(const std::string &name) const { return folder_ + "/" + name; }

    // A 16 MiB volume saved into a native image, then the same data as a VHD and a VHDX.
    void MakeImages() {
        TvVolumeHandle source = CreateVolume(16 * kMiB, kMemory);
        ASSERT_NE(source, 0u);
        std::u16string path = NtPath(Host("disk.img"));
        TvSaveImageRequest save = {source, 0, (USHORT)(path.size() * 2)};
        std::vector<UCHAR> bytes = Bytes(save);
        Append(&bytes, path);
        bytes.push_back(0);
        bytes.push_back(0);
        ASSERT_EQ(Control(IOCTL_TV_SAVE_IMAGE, bytes).Status, STATUS_SUCCESS);
        Unmount(source);
        std::ofstream(Host("disk.raw"), std::ios::binary).close();
        std::filesystem::resize_file(Host("disk.raw"), 16 * kMiB);
        for (const char *format : {"vpc", "vhdx"}) {
            std::string convert = std::string("qemu-img convert -q -f raw -O ") + format + " '" + Host("disk.raw") +
                                  "' '" + Host(std::string("disk.") + format) + "'";
            ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
        }
    }
    TvVolumeHandle Load(const std::string &name) {
        ControlReply reply =
            Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(0, kMemory, 0, NtPath(Host(name))), 16);
        auto result = Read<TvCreateResult>(reply.Output);
        EXPECT_EQ(+result.Status, STATUS_SUCCESS) << name;
        return result.Handle;
    }
    static NTSTATUS SetProperties(TvVolumeHandle volume, ULONG set, ULONG clear) {
        return Control(IOCTL_TV_SET_PROPERTIES, Bytes(TvSetPropertiesRequest{volume, set, clear})).Status;
    }
    static NTSTATUS SetFlush(TvVolumeHandle volume, ULONG period) {
        return Control(IOCTL_TV_SET_FLUSH_STATE, Bytes(TvFlushStateRequest{volume, period, 0})).Status;
    }
};

TEST_F(ControlAutomaticSavesTest, OnlyVolumesThatCanWriteTheirImageBackTakeThem) {
    MakeImages();
    struct Case {
        const char *name;
        TvVolumeHandle volume;
        NTSTATUS status;
    } cases[] = {
        {"no image", CreateVolume(16 * kMiB, kMemory), STATUS_INVALID_DEVICE_STATE},
        {"loaded from a VHD", Load("disk.vpc"), STATUS_SUCCESS},
        {"loaded from a VHDX", Load("disk.vhdx"), STATUS_SUCCESS},
        {"loaded from a native image", Load("disk.img"), STATUS_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.volume, 0u);
        EXPECT_EQ(SetProperties(c.volume, TV_PROPERTY_SAVE_AT_SHUTDOWN, 0), c.status);
        EXPECT_EQ(SetProperties(c.volume, TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP, 0), c.status);
        ULONG properties = Query(c.volume).Properties;
        EXPECT_EQ(properties, NT_SUCCESS(c.status) ? 3u : 0u);
        EXPECT_EQ(SetFlush(c.volume, 10), c.status);
        EXPECT_EQ(SetProperties(c.volume, 0, TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP), STATUS_SUCCESS);
        // Other property bits are kept as they come.
        EXPECT_EQ(SetProperties(c.volume, 0x100, 0), STATUS_SUCCESS);
        Unmount(c.volume);
    }
}

// Period 0 turns autoflush off; a volume loaded from a virtual disk may always do that.
TEST_F(ControlAutomaticSavesTest, AutoflushCanAlwaysBeTurnedOffOnAVirtualDisk) {
    MakeImages();
    TvVolumeHandle volume = Load("disk.vhdx");
    ASSERT_NE(volume, 0u);
    EXPECT_EQ(SetFlush(volume, 0), STATUS_SUCCESS);
    Unmount(volume);
}

} // namespace
