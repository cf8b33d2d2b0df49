// Loading volumes from native and raw images, and the refusals of bad images.
#include "image_fixture.h"

#include "protocol/bit_words.h"
#include "store/dirty_map.h"

namespace {

// Loads images through the fixture under different mount flags and checks what comes back: a
// backend with the right bytes, or null with a status and a problem code. A native image must be
// as long as its header block plus the size the header records; a raw one is taken as it is, in
// whole sectors. A backend bound to its file keeps others from loading it, so a test that loads
// one image twice releases the first backend in between.
class ImageLoadTest : public ImageTest {};

TEST_F(ImageLoadTest, BadImagesGetTheirProblemAndStayUntouched) {
    const ULONGLONG v = 4 * kMiB;
    // The file of "size 0" has just the 4096 bytes its header calls for, so the zero itself is
    // refused; "size not whole blocks" matches its header too but is 512 bytes over a block. Two
    // surplus blocks are refused, whereas a single one is cut off, see
    // OneBlockTooLongIsCutAndLoads.
    struct Case {
        const char *name;
        ULONGLONG fileSize;
        std::vector<UCHAR> header;
        ULONG problem;
        NTSTATUS status;
    } cases[] = {
        {"short file", 100, std::vector<UCHAR>(100, 0x11), TV_PROBLEM_SIZE_MISMATCH, STATUS_UNRECOGNIZED_VOLUME},
        {"wrong magic", 4096 + v, HeaderBytes(v, 1, 0x1D475F3F), TV_PROBLEM_NOT_NATIVE_IMAGE,
         STATUS_FILE_CORRUPT_ERROR},
        {"wrong version", 4096 + v, HeaderBytes(v, 2), TV_PROBLEM_VERSION, STATUS_FILE_CORRUPT_ERROR},
        {"two blocks too long", 3 * 4096 + v, HeaderBytes(v), TV_PROBLEM_SIZE_MISMATCH, STATUS_FILE_INVALID},
        {"one block short", v, HeaderBytes(v), TV_PROBLEM_SIZE_MISMATCH, STATUS_FILE_INVALID},
        {"size not whole blocks", 4096 + v + 512, HeaderBytes(v + 512), TV_PROBLEM_SIZE_MISMATCH, STATUS_FILE_INVALID},
        {"size 0", 4096, HeaderBytes(0), TV_PROBLEM_SIZE_MISMATCH, STATUS_FILE_INVALID},
    };
    for (ULONG flags : {kDynamic, kFull, 0u}) {
        for (const Case &c : cases) {
            std::string name = std::string(c.name) + std::to_string(flags);
            MakeFile(name, c.fileSize);
            WriteAt(name, 0, c.header);
            // Marks the tail, so a load that cuts the file or rewrites its end is noticed.
            WriteAt(name, c.fileSize - 3, {1, 2, 3});
            auto before = ReadFile(name);
            struct stat st = Stat(name);
            ULONG problem = 99;
            NTSTATUS status = 0;
            EXPECT_EQ(Load(flags, name, &problem, &status), nullptr) << name;
            EXPECT_EQ(status, c.status) << name;
            EXPECT_EQ(problem, c.problem) << name;
            EXPECT_EQ(ReadFile(name), before) << name;
            struct stat after = Stat(name);
            // Catches a write that put the same bytes back, which the comparison of contents
            // cannot see.
            EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << name;
        }
    }
    // The refused loads must have given back all the memory they took.
    EXPECT_EQ(StatsAllocatedMemory, 0);
    ULONG problem = 99;
    NTSTATUS status = 0;
    EXPECT_EQ(Load(kDynamic, "missing", &problem, &status), nullptr);
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(problem, TV_PROBLEM_PATH_OR_FILE);
}

TEST_F(ImageLoadTest, NativeLoadGivesTheBytesAndChunksOnlyWhereData) {
    const ULONGLONG v = 16 * kMiB;
    MakeNative("a.img", v);
    auto first = Pattern(3 * kMiB + 512, 5);
    WriteAt("a.img", 4096, first); // the second half stays zero
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = Load(flags, "a.img");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(StoreGetSize(b->store), v);
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, (ULONG)v, &got), STATUS_SUCCESS);
        std::vector<UCHAR> expected(v, 0);
        std::copy(first.begin(), first.end(), expected.begin());
        EXPECT_TRUE(got == expected) << flags;
        // 3 MiB + 512 bytes of data need two chunks; the zero remainder of the 16 MiB takes none.
        if (flags == kDynamic) {
            EXPECT_EQ(Chunks(b), 2u);
        }
        ULONGLONG run = 0, count = 0;
        // Nothing may be dirty after a load, or the first incremental save would write out sectors
        // it had just read.
        EXPECT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(b->store), 0, &run, &count), STATUS_RANGE_NOT_FOUND);
        EXPECT_NE(b->imageHandle, nullptr);
        EXPECT_NE(b->imagePath, nullptr);
        // Bound: nobody else may write the file meanwhile.
        ULONG problem = 99;
        NTSTATUS status = 0;
        EXPECT_EQ(Load(flags, "a.img", &problem, &status), nullptr);
        EXPECT_EQ(status, STATUS_SHARING_VIOLATION);
        EXPECT_EQ(problem, TV_PROBLEM_PATH_OR_FILE);
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

// Only the file's data runs are read; more runs than one query returns all arrive.
TEST_F(ImageLoadTest, ManyDataRunsBetweenHoles) {
    const ULONGLONG v = 16 * kMiB;
    MakeNative("runs.img", v);
    std::vector<UCHAR> expected(v, 0);
    for (ULONG i = 0; i < 40; i++) {
        // Each piece lies 400 KiB after the one before, with a hole between; the last, at 39 * 400
        // KiB + 1000, still ends inside the 16 MiB.
        ULONGLONG at = i * 400 * 1024 + 1000;
        auto piece = Pattern(700, (UCHAR)(i + 1));
        WriteAt("runs.img", 4096 + at, piece);
        std::copy(piece.begin(), piece.end(), expected.begin() + (long)at);
    }
    // One more run, which ends exactly at the end of the volume.
    WriteAt("runs.img", 4096 + v - 3, {7, 8, 9});
    std::copy_n(std::vector<UCHAR>{7, 8, 9}.begin(), 3, expected.end() - 3);
    for (ULONG flags : {kDynamic, kFull}) {
        TvBackend *b = Load(flags, "runs.img");
        ASSERT_NE(b, nullptr);
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, (ULONG)v, &got), STATUS_SUCCESS);
        EXPECT_TRUE(got == expected) << flags;
        ImgReleaseBackend(&backends_.back());
        backends_.pop_back();
    }
}

TEST_F(ImageLoadTest, OneBlockTooLongIsCutAndLoads) {
    const ULONGLONG v = 2 * kMiB;
    MakeFile("long.img", 2 * 4096 + v);
    WriteAt("long.img", 0, HeaderBytes(v));
    // Marks the first volume bytes: the surplus block must go from the end of the file, not from
    // the front.
    WriteAt("long.img", 4096, {9, 8, 7});
    TvBackend *b = Load(kDynamic, "long.img");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::filesystem::file_size(Host("long.img")), 4096 + v);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, 0, 512, &got), STATUS_SUCCESS);
    EXPECT_EQ(got[0], 9);
}

TEST_F(ImageLoadTest, RawAndLoadOnly) {
    // 6145 sectors but not whole 4096-byte blocks: a raw volume keeps this size unrounded.
    const ULONGLONG v = 3 * kMiB + 512;
    MakeFile("raw.bin", v);
    auto data = Pattern(1000, 3);
    WriteAt("raw.bin", v - 1000, data);
    TvBackend *b = Load(kDynamic | TV_MOUNT_RAW_IMAGE | TV_MOUNT_LOAD_ONLY, "raw.bin");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(StoreGetSize(b->store), v);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(b, v - 1000, 1000, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, data);
    // Load-only lets go of the file after reading it: no handle, file object or path stays behind.
    EXPECT_EQ(b->imageHandle, nullptr);
    EXPECT_EQ(b->imageFile, nullptr);
    EXPECT_EQ(b->imagePath, nullptr);

    // 1000 bytes are not whole sectors, so no volume can be made of them.
    MakeFile("odd.bin", 1000);
    ULONG problem = 99;
    NTSTATUS status = 0;
    EXPECT_EQ(Load(kDynamic | TV_MOUNT_RAW_IMAGE, "odd.bin", &problem, &status), nullptr);
    EXPECT_EQ(status, (NTSTATUS)0xC038001DL);
    EXPECT_EQ(problem, TV_PROBLEM_NO_BACKEND);
}

} // namespace
