// Saves into a VHDX while the volume is being written: meant to run under the sanitizers.
#include "vdisk_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "image/image_save.h"
#include "protocol/bit_words.h"

namespace {

using ImageVdiskSaveStressTest = VdiskImageTest;

// Writes racing saves: the busy store turns them away while a save copies and clears its dirty
// map, so none is lost between the copy and the clear, and the last save holds them all.
TEST_F(ImageVdiskSaveStressTest, WritesDuringSavesAllReachTheFile) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vhdx", "race.vhdx"));
    TvBackend *b = Load(kDynamic, "race.vhdx");
    ASSERT_NE(b, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<ULONG> written{0};
    std::thread writer([&] {
        for (ULONG i = 0; !stop; i++) {
            auto data = Pattern(4096, (UCHAR)(i | 1));
            ULONGLONG at = (ULONGLONG)(i * 37 % (kDisk / 4096)) * 4096;
            NTSTATUS status;
            while ((status = Write(b, at, data)) == STATUS_DEVICE_BUSY)
                std::this_thread::yield();
            EXPECT_EQ(status, STATUS_SUCCESS);
            written++;
        }
    });
    for (ULONG save = 0; save < 4; save++) {
        // Each save finds new writes, and more arrive while it runs.
        for (int i = 0; i < 2000 && written.load() < 20 * (save + 1); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(ImgSaveImage(b, save % 2 ? TV_SAVE_INCREMENTAL : TV_SAVE_AUTOMATIC | TV_SAVE_INCREMENTAL, nullptr),
                  STATUS_SUCCESS);
    }
    stop = true;
    writer.join();
    EXPECT_GE(written.load(), 80u);
    ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(QemuAccepts("race.vhdx", "vhdx"));
    EXPECT_TRUE(QemuRaw("race.vhdx", "vhdx") == Contents(b));
}

} // namespace
