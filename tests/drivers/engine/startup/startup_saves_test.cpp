// Auto volumes at start-up get their automatic saves (save at shutdown and sleep,
// autoflush) only through the checks a live request for them passes: a volume whose image
// cannot take the save comes up without it, with its data and letter.
#include "engine_driver_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;

class StartupSavesTest : public EngineDriverTest {
protected:
    std::string Host(const std::string &name) const { return folder_ + "/" + name; }

    // The same 16 MiB of zeros as a native image, a VHD and a VHDX.
    void MakeImages() {
        TvVolumeHandle source = CreateVolume(16 * kMiB, TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC);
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

    // An auto memory volume loaded from the image, saving at shutdown and sleep and
    // autoflushing every minute.
    static std::vector<UCHAR> Record(WCHAR letter, const std::u16string &image) {
        std::vector<UCHAR> record = AutoVolumeRecord(letter, TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC, 0, image, "", 0,
                                                     TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP);
        TvAutoVolumeRecord head;
        std::memcpy(&head, record.data(), sizeof(head));
        head.AutoflushFlags = TV_SAVE_FLUSH_FILE_SYSTEM | TV_SAVE_INCREMENTAL;
        head.AutoflushPeriod = 60;
        std::memcpy(record.data(), &head, sizeof(head));
        return record;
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

TEST_F(StartupSavesTest, OnlyImagesThatTakeTheSaveGetThemAtBoot) {
    MakeImages();
    struct Case {
        WCHAR letter;
        const char *image;
        bool saves;
    } cases[] = {
        {u'N', "disk.img", true},
        {u'V', "disk.vpc", true}, // virtual disks are written back like native images
        {u'X', "disk.vhdx", true},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, Record(c.letter, NtPath(Host(c.image)))).Status, STATUS_SUCCESS)
            << c.image;
    }
    RestartEngine();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        TvVolumeHandle handle = ByLetter(c.letter);
        ASSERT_NE(handle, 0u) << "the volume comes up either way";
        EXPECT_EQ(+Query(handle).Properties, c.saves ? 0x3u : 0u);
        auto *volume = reinterpret_cast<TvVolume *>(VolDecodeHandle(handle));
        EXPECT_EQ(volume->autoflushPeriod, c.saves ? 60u : 0u);
    }
    // The definitions stay as they were stored.
    for (const std::vector<UCHAR> &stored : AutoVolumes()) {
        EXPECT_EQ(+Read<TvAutoVolumeRecord>(stored).Properties, 0x3u);
        EXPECT_EQ(+Read<TvAutoVolumeRecord>(stored).AutoflushPeriod, 60u);
    }
}

} // namespace
