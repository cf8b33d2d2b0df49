// Sizes past what the memory store addresses are refused with STATUS_INVALID_PARAMETER at
// creation, resize and when an auto volume is stored, and by the backend that loads images
// and recreates auto volumes at start; nothing is made or changed by a refusal.
#include "engine_driver_fixture.h"

#include "image/backend.h"
#include "protocol/image_problem.h"

namespace {

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr ULONG kDynamic = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;

struct TooLarge {
    const char *name;
    ULONGLONG size;
};

// Just past the store, the 2 MiB rounding that wraps the chunk count to 0, and 16 EiB.
const TooLarge kTooLarge[] = {
    {"one byte past the store", TV_MAX_VOLUME_SIZE + 1},
    {"rounds up past 2^64", ~0ull - kMiB + 2},
    {"16 EiB", ~0ull},
};

class ControlVolumeSizesTest : public EngineDriverTest {};

TEST_F(ControlVolumeSizesTest, CreationPastTheStoreIsRefusedInTheResult) {
    for (const TooLarge &c : kTooLarge) {
        for (ULONG flags : {kDynamic, (ULONG)TV_MOUNT_MEMORY}) {
            SCOPED_TRACE(c.name);
            ControlReply reply = Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(c.size, flags), 16);
            ASSERT_EQ(reply.Status, STATUS_SUCCESS);
            auto result = Read<TvCreateResult>(reply.Output);
            EXPECT_EQ(+result.Status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(+result.Handle, 0u);
            EXPECT_EQ(+result.Problem, (ULONG)TV_PROBLEM_EARLY);
        }
    }
    EXPECT_TRUE(ListVolumes().empty());
}

TEST_F(ControlVolumeSizesTest, ResizePastTheStoreIsRefusedAndTheVolumeKeepsItsSize) {
    TvVolumeHandle volume = CreateVolume(8 * kMiB, kDynamic);
    ASSERT_NE(volume, 0u);
    for (const TooLarge &c : kTooLarge) {
        SCOPED_TRACE(c.name);
        ControlReply reply = Control(IOCTL_TV_RESIZE_VOLUME, Bytes(TvResizeRequest{volume, c.size}), 12);
        EXPECT_EQ(reply.Status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(reply.Information, 0u);
        ULONGLONG size = Query(volume).Size;
        EXPECT_EQ(size, 8 * kMiB);
    }
    ControlReply grown = Control(IOCTL_TV_RESIZE_VOLUME, Bytes(TvResizeRequest{volume, 16 * kMiB}), 12);
    EXPECT_EQ(grown.Status, STATUS_SUCCESS);
    ULONGLONG grownSize = Read<TvResizeResult>(grown.Output).Size;
    EXPECT_EQ(grownSize, 16 * kMiB) << "a size within the store still grows it";
    Unmount(volume);
}

TEST_F(ControlVolumeSizesTest, AnAutoVolumePastTheStoreIsNotStored) {
    for (const TooLarge &c : kTooLarge) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'S', kDynamic, c.size)).Status,
                  STATUS_INVALID_PARAMETER);
    }
    EXPECT_TRUE(AutoVolumes().empty());
    EXPECT_EQ(Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'S', kDynamic, TV_MAX_VOLUME_SIZE)).Status,
              STATUS_SUCCESS)
        << "the store's largest size itself may be stored";
}

// Loads and the start-up's auto volumes reach the store through the backend, which makes
// no store the chunk directory cannot address.
TEST_F(ControlVolumeSizesTest, TheBackendMakesNoStorePastWhatItAddresses) {
    for (const TooLarge &c : kTooLarge) {
        for (ULONG flags : {kDynamic, (ULONG)TV_MOUNT_MEMORY}) {
            SCOPED_TRACE(c.name);
            TvBackend *backend = nullptr;
            ULONG problem = 0;
            EXPECT_EQ(ImgCreateBackend(flags, 0, c.size, nullptr, &backend, &problem), STATUS_INVALID_PARAMETER);
            EXPECT_EQ(backend, nullptr);
        }
    }
}

} // namespace
