// Saves while the volume is being written: meant to run under the sanitizers.
#include "vdisk_fixture.h"

#include <atomic>
#include <thread>

#include "image/image_save.h"
#include "protocol/bit_words.h"

namespace {

using ImageSaveStressTest = VdiskImageTest;

// A format's writes, which pass the store while a save holds it.
NTSTATUS WriteInternal(TvBackend *b, ULONGLONG offset, const std::vector<UCHAR> &data) {
    StoreStatusBlock block = {};
    return StoreWrite(b->store, STORE_WRITE_INTERNAL, data.data(), offset, (ULONG)data.size(), &block, StoreCopyPlain);
}

// Writes racing incremental saves into a VHDX, a VHD and a native image: each 4 KiB of the volume is
// written once, half of them by one thread through the busy store (turned away while a save
// copies, and tried again) and half by another as a format writes, past the held store. A write
// that lands while a save copies stays marked for the next one, so the last save holds them all.
TEST_F(ImageSaveStressTest, WritesDuringSavesAllReachTheFile) {
    MakeRaw("src.raw");
    ASSERT_TRUE(Convert("src.raw", "vhdx", "race.vhdx"));
    ASSERT_TRUE(Convert("src.raw", "vpc", "race.vhd"));
    MakeNative("race.img", kDisk);
    for (const char *name : {"race.vhdx", "race.vhd", "race.img"}) {
        SCOPED_TRACE(name);
        TvBackend *b = Load(kDynamic, name);
        ASSERT_NE(b, nullptr);
        std::atomic<ULONG> writing{2}, saves{0};
        // Even and odd 4 KiB pieces, each written once in a scattered order.
        auto writer = [&](bool internal) {
            for (ULONG i = internal ? 1 : 0; i < kDisk / 4096; i += 2) {
                auto data = Pattern(4096, (UCHAR)(i | 1));
                ULONGLONG at = (ULONGLONG)(i * 37 % (kDisk / 4096)) * 4096;
                NTSTATUS status;
                if (internal) {
                    status = WriteInternal(b, at, data);
                } else {
                    while ((status = Write(b, at, data)) == STATUS_DEVICE_BUSY)
                        std::this_thread::yield();
                }
                EXPECT_EQ(status, STATUS_SUCCESS);
                // Every 512 writes wait for another save to begin, so that saves and writes
                // keep meeting however the threads are scheduled.
                if (i % 1024 >= 1022) {
                    for (ULONG seen = saves.load(); saves.load() == seen && writing == 2;)
                        std::this_thread::yield();
                }
            }
            writing--;
        };
        std::thread counted(writer, false), internal(writer, true);
        while (writing != 0) {
            ULONG flags = ++saves % 2 ? TV_SAVE_INCREMENTAL : TV_SAVE_AUTOMATIC | TV_SAVE_INCREMENTAL;
            EXPECT_EQ(ImgSaveImage(b, flags, nullptr), STATUS_SUCCESS);
        }
        counted.join();
        internal.join();
        ASSERT_EQ(ImgSaveImage(b, TV_SAVE_INCREMENTAL, nullptr), STATUS_SUCCESS);
        std::vector<UCHAR> volume = Contents(b);
        std::string format = std::string(name).ends_with(".vhdx") ? "vhdx" : "vpc";
        if (!std::string(name).ends_with(".img")) {
            EXPECT_TRUE(QemuAccepts(name, format));
            EXPECT_TRUE(QemuRaw(name, format) == volume);
        } else {
            EXPECT_TRUE(ReadAt(name, IMG_BLOCK_SIZE, kDisk) == volume);
        }
    }
}

} // namespace
