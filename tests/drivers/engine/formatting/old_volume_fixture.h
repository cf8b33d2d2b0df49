// A memory volume made FAT and labelled "OLD" through the control device, for the tests that
// format a volume again while something holds or mounts it.
#pragma once

#include "engine_driver_fixture.h"
#include "volume/volume.h"

constexpr ULONGLONG kOldVolumeSize = 64ull << 20;

class OldVolumeTest : public EngineDriverTest {
protected:
    void SetUp() override {
        EngineDriverTest::SetUp();
        ControlReply reply = Control(IOCTL_TV_CREATE_MEMORY_VOLUME,
                                     MemoryVolumeRequest(kOldVolumeSize, TV_MOUNT_MEMORY, TV_FS_FAT, u"", "OLD"), 16);
        ASSERT_EQ(reply.Status, STATUS_SUCCESS);
        handle_ = Read<TvCreateResult>(reply.Output).Handle;
        volume_ = reinterpret_cast<TvVolume *>(VolDecodeHandle(handle_));
        ASSERT_NE(volume_, nullptr);
    }

    TvVolumeHandle handle_ = 0;
    TvVolume *volume_ = nullptr;
};
