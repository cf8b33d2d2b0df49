// The native header: its bytes, its checks, probing files and rewriting the header block.
#include "image_fixture.h"

#include <cstring>

#include "image/image_file.h"

namespace {

// Pins the native header byte by byte, then tests the checks on it at three depths: on a struct in
// memory, on a file probed by path, and on the rewrite of the header block through an open handle.
// Stages start at 99, so a value still there means that no stage was reported. Files are laid down
// and read back with the fixture's helpers, and compared whole to catch stray writes.
class ImageHeaderTest : public ImageTest {};

TEST_F(ImageHeaderTest, InitHeaderIsByteExact) {
    struct Case {
        ULONGLONG size, recorded;
    } cases[] = {{4097, 8192}, {4096, 4096}, {0, 0}, {64ull << 20, 64ull << 20}};
    for (const Case &c : cases) {
        LARGE_INTEGER before, after;
        KeQuerySystemTime(&before);
        TvImageHeader h;
        // Filled with junk first, so a byte that ImgInitHeader leaves unset shows up as 0xCC.
        std::memset(&h, 0xCC, sizeof(h));
        ASSERT_EQ(ImgInitHeader(c.size, &h), STATUS_SUCCESS);
        KeQuerySystemTime(&after);
        const UCHAR *b = reinterpret_cast<const UCHAR *>(&h);
        std::vector<UCHAR> expected(128, 0);
        // Little-endian: the magic 0x1D475F3E, then version 1.
        const UCHAR head[] = {0x3E, 0x5F, 0x47, 0x1D, 1, 0, 0, 0};
        std::memcpy(expected.data(), head, sizeof(head));
        expected[84 + 1] = 0x10; // 4096
        for (int i = 0; i < 8; i++) {
            // Least significant byte first: 8192 is 0x2000, so byte 89 holds 0x20 and the rest of
            // the field is zero.
            expected[88 + i] = (UCHAR)(c.recorded >> (8 * i));
            expected[96 + i] = b[96 + i]; // the time, checked below
        }
        EXPECT_EQ(std::vector<UCHAR>(b, b + 128), expected) << c.size;
        EXPECT_GE((LONGLONG)h.creationTime, before.QuadPart);
        EXPECT_LE((LONGLONG)h.creationTime, after.QuadPart);
    }
    EXPECT_EQ(ImgInitHeader(4096, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ImgNewHeader(4096, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(ImageHeaderTest, CheckHeaderStages) {
    // The magic is judged before the version: with both wrong the stage is 1, not 4.
    struct Case {
        const char *name;
        ULONG magic, version;
        BOOLEAN ok;
        ULONG stage;
    } cases[] = {
        {"valid", IMG_MAGIC, 1, TRUE, 0},           {"version 2", IMG_MAGIC, 2, FALSE, 4},
        {"version 0", IMG_MAGIC, 0, FALSE, 4},      {"other magic, version 1", 0x1D475F3F, 1, FALSE, 1},
        {"other magic, version 2", 0, 2, FALSE, 1},
    };
    for (const Case &c : cases) {
        auto bytes = HeaderBytes(4096, c.version, c.magic);
        ULONG stage = 99;
        EXPECT_EQ(ImgCheckHeader(reinterpret_cast<const TvImageHeader *>(bytes.data()), &stage), c.ok) << c.name;
        EXPECT_EQ(stage, c.stage) << c.name;
    }
}

TEST_F(ImageHeaderTest, OpenAndProbeTable) {
    // Two cases are refused for the file's length although the header is valid, and leave the
    // stage alone: 4095 is a byte under one block, 4609 a byte over nine sectors.
    struct Case {
        const char *name;
        ULONGLONG fileSize;
        ULONG version, magic;
        NTSTATUS status;
        ULONG stage; // 99: untouched
    } cases[] = {
        {"exactly one block", 4096, 1, IMG_MAGIC, STATUS_SUCCESS, 0},
        {"4095 bytes", 4095, 1, IMG_MAGIC, STATUS_FILE_CORRUPT_ERROR, 99},
        {"4608 + 1 bytes", 4609, 1, IMG_MAGIC, STATUS_FILE_CORRUPT_ERROR, 99},
        {"version 2", 8192, 2, IMG_MAGIC, STATUS_FILE_CORRUPT_ERROR, 4},
        {"other magic", 8192, 1, 0x12345678, STATUS_FILE_CORRUPT_ERROR, 1},
    };
    for (const Case &c : cases) {
        MakeFile(c.name, c.fileSize);
        WriteAt(c.name, 0, HeaderBytes(4096, c.version, c.magic));
        // Brings the file to the exact length of the case, whatever the header write did to it.
        std::filesystem::resize_file(Host(c.name), c.fileSize);
        auto before = ReadFile(c.name);
        TvImageHeader h = {};
        ULONG stage = 99;
        EXPECT_EQ(ImgOpenAndProbe(Nt(c.name), &h, &stage), c.status) << c.name;
        EXPECT_EQ(stage, c.stage) << c.name;
        // Probing must only read, even when it refuses the file.
        EXPECT_EQ(ReadFile(c.name), before) << c.name;
    }
    ULONG stage = 99;
    TvImageHeader h;
    EXPECT_EQ(ImgOpenAndProbe(Nt("missing"), &h, &stage), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ImgOpenAndProbe(nullptr, &h, &stage), STATUS_INVALID_PARAMETER);
}

TEST_F(ImageHeaderTest, UpdateHeaderSizeWritesTheBlockOrNothing) {
    // Too short for a header block: the update must refuse it without touching its 100 bytes.
    MakeFile("short", 100);
    WriteAt("short", 0, std::vector<UCHAR>(100, 0xAB));
    MakeFile("image", 3 * 4096);
    WriteAt("image", 0, std::vector<UCHAR>(3 * 4096, 0xAB));
    TvImageHeader h;
    ImgInitHeader(8192, &h);
    for (const char *name : {"short", "image"}) {
        HANDLE file = nullptr;
        ASSERT_EQ(ImgOpenImageFile(Nt(name), IMG_OPEN_BUFFERED, &file, nullptr), STATUS_SUCCESS);
        NTSTATUS status = ImgUpdateHeaderSize(file, &h);
        ZwClose(file);
        if (std::string(name) == "short") {
            EXPECT_EQ(status, STATUS_FILE_INVALID);
            EXPECT_EQ(ReadFile(name), std::vector<UCHAR>(100, 0xAB));
            continue;
        }
        EXPECT_EQ(status, STATUS_SUCCESS);
        auto got = ReadFile(name);
        std::vector<UCHAR> expected(3 * 4096, 0xAB);
        // The whole 4096-byte block is replaced, the part behind the header with zeros, while the
        // two blocks after it keep 0xAB.
        std::fill(expected.begin(), expected.begin() + 4096, 0);
        std::memcpy(expected.data(), &h, sizeof(h));
        EXPECT_EQ(got, expected);
    }
}

} // namespace
