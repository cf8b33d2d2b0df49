// Image-file-backed volumes: creating an image, writes that reach the file, reads, growth.
#include "image_fixture.h"

#include <cstring>

#include "image/image_file.h"

namespace {

// Runs volumes whose store is the image file itself and compares what they write with the bytes on
// disk, read back by path. Volumes come from Create, which makes a new image, or from the
// fixture's Load, which opens one laid down beforehand. A native image begins with a 4096-byte
// header block, so volume offset x sits at file offset 4096 + x; a raw image has none. Backends
// wait in backends_, and the last one can be released early to reload its file.
class ImageFileTest : public ImageTest {
protected:
    TvBackend *Create(const std::string &name, ULONGLONG size) {
        TvBackend *b = nullptr;
        EXPECT_EQ(ImgCreateImageFile(Nt(name), 1, size, &b), STATUS_SUCCESS);
        if (b != nullptr) {
            backends_.push_back(b);
        }
        return b;
    }
};

TEST_F(ImageFileTest, CreatedImageIsSparseWithAnExactHeader) {
    LARGE_INTEGER before;
    KeQuerySystemTime(&before);
    TvBackend *b = Create("new.img", 64 * kMiB - 100);
    ASSERT_NE(b, nullptr);
    // Rounded up to whole 4096-byte blocks: 64 MiB - 100 becomes 64 MiB, and the file is one
    // header block longer.
    EXPECT_EQ(StoreGetSize(b->store), 64 * kMiB);
    EXPECT_EQ(std::filesystem::file_size(Host("new.img")), 4096 + 64 * kMiB);
    auto block = ReadAt("new.img", 0, 4096);
    auto expected = HeaderBytes(64 * kMiB);
    expected.resize(4096, 0);
    // The time is not known beforehand, so the file's own value is copied in; the other 4088 bytes
    // must match exactly.
    std::memcpy(expected.data() + 96, block.data() + 96, 8); // the creation time
    EXPECT_EQ(block, expected);
    ULONGLONG created;
    std::memcpy(&created, block.data() + 96, 8);
    EXPECT_GE((LONGLONG)created, before.QuadPart);
    // st_blocks counts 512-byte units: less than 1 MiB may be allocated for a volume of 64 MiB.
    EXPECT_LT(Stat("new.img").st_blocks * 512, 1 * kMiB);
    TvImageHeader h;
    ULONG stage = 99;
    EXPECT_EQ(ImgOpenAndProbe(Nt("new.img"), &h, &stage), STATUS_SUCCESS);

    TvBackend *refused = nullptr;
    EXPECT_EQ(ImgCreateImageFile(Nt("k.img"), 3, kMiB, &refused), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ImgCreateImageFile(Nt("nodir/k.img"), 1, kMiB, &refused), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Host("k.img")));
}

TEST_F(ImageFileTest, WritesReachTheFileAtOffsetPlusHeader) {
    MakeNative("m.img", 8 * kMiB);
    TvBackend *b = Load(0, "m.img");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->flags & IMG_BACKEND_MEMORY);
    struct Case {
        const char *name;
        ULONGLONG offset;
        size_t length;
    } cases[] = {
        {"whole sectors", 1 * kMiB, 64 * 1024},
        {"100 bytes at 10", 10, 100},
        {"across sectors", 3 * kMiB - 700, 2000},
        {"last sector", 8 * kMiB - 512, 512},
    };
    UCHAR seed = 1;
    for (const Case &c : cases) {
        // The window starts one sector below the sector holding the offset. For offset 10 that is
        // file offset 3584, inside the header block, so damage to the header block's end shows
        // too.
        auto before = ReadAt("m.img", 4096 + c.offset / 512 * 512 - 512, c.length + 2048);
        auto data = Pattern(c.length, seed++);
        ASSERT_EQ(Write(b, c.offset, data), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(ReadAt("m.img", 4096 + c.offset, c.length), data) << c.name;
        // Nothing around the write changed.
        auto after = ReadAt("m.img", 4096 + c.offset / 512 * 512 - 512, c.length + 2048);
        // Index 512 of the window is the start of that sector, so offset 10 lands at 522.
        std::copy(data.begin(), data.end(), before.begin() + (c.offset % 512) + 512);
        EXPECT_EQ(after, before) << c.name;
        std::vector<UCHAR> got;
        ULONGLONG aligned = c.offset / 512 * 512;
        // Reads must cover whole sectors: 2000 bytes at 3 MiB - 700 become 2560 bytes from 3 MiB -
        // 1024.
        ULONG length = (ULONG)((c.offset + c.length + 511) / 512 * 512 - aligned);
        ASSERT_EQ(Read(b, aligned, length, &got), STATUS_SUCCESS) << c.name;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin() + (c.offset - aligned))) << c.name;
    }
    std::vector<UCHAR> got;
    EXPECT_EQ(Read(b, 10, 512, &got), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Read(b, 8 * kMiB, 512, &got), STATUS_END_OF_FILE);
    // Ten of the 20 bytes lie past the end; the write must be refused and not grow the file.
    EXPECT_EQ(Write(b, 8 * kMiB - 10, Pattern(20, 1)), STATUS_END_OF_FILE);
    EXPECT_EQ(std::filesystem::file_size(Host("m.img")), 4096 + 8 * kMiB);
}

TEST_F(ImageFileTest, RawImagesUseOffsetZero) {
    MakeFile("r.bin", 4 * kMiB);
    TvBackend *b = Load(TV_MOUNT_RAW_IMAGE, "r.bin");
    ASSERT_NE(b, nullptr);
    auto data = Pattern(4096, 7);
    ASSERT_EQ(Write(b, 8192, data), STATUS_SUCCESS);
    EXPECT_EQ(ReadAt("r.bin", 8192, 4096), data);
    EXPECT_EQ(std::filesystem::file_size(Host("r.bin")), 4 * kMiB);
}

TEST_F(ImageFileTest, GrowthKeepsTheImageLoadable) {
    TvBackend *b = Create("g.img", 4 * kMiB);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(Write(b, 4 * kMiB - 512, Pattern(512, 3)), STATUS_SUCCESS);
    // One byte more takes a whole new block, and the header on disk has to follow, or its size
    // would no longer match the file's length.
    ASSERT_EQ(StoreResize(b->store, 4 * kMiB + 1), STATUS_SUCCESS);
    EXPECT_EQ(StoreGetSize(b->store), 4 * kMiB + 4096);
    EXPECT_EQ(std::filesystem::file_size(Host("g.img")), 4096 + 4 * kMiB + 4096);
    TvImageHeader h;
    ULONG stage = 99;
    ASSERT_EQ(ImgOpenAndProbe(Nt("g.img"), &h, &stage), STATUS_SUCCESS);
    EXPECT_EQ(h.volumeSize, 4 * kMiB + 4096);
    EXPECT_NE(h.resizeTime, 0u);
    // The last sector of the added block: 4096 - 512 = 3584 past the old end.
    ASSERT_EQ(Write(b, 4 * kMiB + 3584, Pattern(512, 4)), STATUS_SUCCESS);
    ImgReleaseBackend(&backends_.back());
    backends_.pop_back();
    TvBackend *again = Load(kDynamic, "g.img");
    ASSERT_NE(again, nullptr);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(again, 4 * kMiB - 512, 512, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, Pattern(512, 3));
    ASSERT_EQ(Read(again, 4 * kMiB + 3584, 512, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, Pattern(512, 4));
}

} // namespace
