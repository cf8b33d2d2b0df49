// The kernel binding on files of the host volume: images made by qemu-img open through VdOpen and
// read as their raw source; damage is reported through VdOpen too; VdProbeFile tells virtual
// disks from other files; the routines turn platform failures into VD_IO_ERROR.
#include <cstring>

#include "../../../common/host_folder.h"
#include "fixtures.h"
#include "vd_kernel_io.h"

namespace {

// Runs the kernel binding on handles from ZwCreateFile, with Linux paths rewritten as NT paths.
// Image tests take a cached fixture, open or probe it, and compare the data or the reported
// failure with what the fixture should give. The later tests call the VdIo routines directly,
// using a context that holds just a file handle, or no context where none is needed. The test that
// opens a handle also closes it, after VdClose where a context was opened.
class VdKernelIoTest : public HostFolderTest {
protected:
    // "\??\C:" + the Linux path, as the engine gets an image path.
    static std::u16string NtPath(const std::string &linuxPath) {
        std::u16string path = u"\\??\\C:";
        for (char c : linuxPath)
            path.push_back(c == '/' ? u'\\' : char16_t(c));
        return path;
    }
    // SYNCHRONIZE belongs in any access passed here, because FILE_SYNCHRONOUS_IO_NONALERT requires
    // it. FILE_OPEN never creates a file, so a missing image fails.
    static NTSTATUS Open(const std::string &linuxPath, HANDLE *file, ACCESS_MASK access = GENERIC_READ | SYNCHRONIZE) {
        // Kept in a local because a UNICODE_STRING only points at its characters, which must last
        // until the call returns.
        std::u16string path = NtPath(linuxPath);
        UNICODE_STRING name = View(path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        return ZwCreateFile(file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                            FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }
    static BOOLEAN Probe(const std::string &linuxPath) {
        std::u16string path = NtPath(linuxPath);
        UNICODE_STRING name = View(path);
        return VdProbeFile(&name, FALSE);
    }
    // A missing tool fails the assertion here, and gtest then skips the test body.
    void SetUp() override {
        HostFolderTest::SetUp();
        ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    }
};

struct OpenCase {
    const char *Name;
    RawLayout Layout;
    const char *Format;
};

TEST_F(VdKernelIoTest, OpensImagesThatReadAsTheirRawSource) {
    const OpenCase cases[] = {
        {"dynamic_vhd", RawLayout::WholeDisk, "vpc"},
        {"fixed_vhd", RawLayout::WholeDisk, "vpc-fixed"},
        {"vhdx", RawLayout::WholeDisk, "vhdx"},
        {"fixed_vhdx_mbr", RawLayout::MbrOne, "vhdx-fixed"},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f = CachedFixture(c.Layout, c.Format);
        ASSERT_EQ(f.Error, "");
        Bytes expected = ReadFile(f.Raw);
        // Probing takes a path and comes before the test opens its own handle.
        EXPECT_TRUE(Probe(f.Image));
        HANDLE file = nullptr;
        ASSERT_EQ(Open(f.Image, &file), STATUS_SUCCESS);
        VdContext *context = nullptr;
        // Starts at a nonzero value so that the check for 0 shows VdOpen writes it on success too.
        ULONG problem = 99;
        ASSERT_EQ(VdOpen(file, &context, &problem), STATUS_SUCCESS);
        EXPECT_EQ(problem, 0u);
        ASSERT_NE(context, nullptr);
        // The context keeps the caller's handle itself, and its I/O table passes the context back
        // as the first argument, which is what the VdIo routines expect.
        EXPECT_EQ(context->File, file);
        EXPECT_EQ(context->Io.Context, context);
        EXPECT_EQ(context->VirtualSize, expected.size());
        Bytes read(expected.size());
        // 1 MiB pieces: every block boundary of the fixtures is crossed once.
        for (ULONGLONG at = 0; at < read.size(); at += 1u << 20) {
            // The last piece is cut to what remains, so a size that is not a multiple of 1 MiB is
            // still read exactly.
            ULONG n = ULONG(std::min<ULONGLONG>(1u << 20, read.size() - at));
            // Offsets count from the start of the disk, not of a partition, so the MBR fixture is
            // compared with its partition table included.
            ASSERT_EQ(VdReadAt(context->Disk, at, read.data() + at, n), VD_OK);
        }
        EXPECT_TRUE(read == expected);
        VdClose(&context);
        EXPECT_EQ(context, nullptr);
        // VdClose clears the context pointer but leaves the handle to the caller, who closes it
        // afterwards.
        ZwClose(file);
    }
}

struct KernelDamageCase {
    const char *Name;
    RawLayout Layout;
    const char *Format;
    std::vector<long long> Flipped; // byte offsets inverted in a copy; negative: from the end
    ULONG Problem;
    NTSTATUS Status;
};

TEST_F(VdKernelIoTest, DamageIsReportedThroughVdOpen) {
    // A VHDX keeps two headers, at 64 KiB and 128 KiB, and either is enough to open it, so both
    // are hit. The two_partitions row flips nothing: an intact image is refused for its layout.
    const KernelDamageCase cases[] = {
        {"vhdx_both_headers",
         RawLayout::WholeDisk,
         "vhdx",
         {64 * 1024 + 100, 128 * 1024 + 100},
         16,
         STATUS_FILE_CORRUPT_ERROR},
        // The checksums of the footer copy at 0 and of the trailing footer; the cookies stay.
        {"vhd_footer_and_copy", RawLayout::WholeDisk, "vpc", {64, -512 + 64}, 16, STATUS_FILE_CORRUPT_ERROR},
        {"two_partitions", RawLayout::MbrTwo, "vhdx", {}, 14, STATUS_NOT_SUPPORTED},
    };
    for (const KernelDamageCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Fixture f = CachedFixture(c.Layout, c.Format);
        ASSERT_EQ(f.Error, "");
        Bytes image = ReadFile(f.Image);
        // A negative offset counts from the end: -512 + 64 is byte 64 of the last sector.
        // Inverting a byte always changes it, whatever its value was.
        for (long long at : c.Flipped)
            image[at < 0 ? image.size() + at : size_t(at)] ^= 0xFF;
        // The changes go to a separate file, so the cached fixture stays intact for other tests.
        WriteFile(Host("damaged"), image);
        HANDLE file = nullptr;
        ASSERT_EQ(Open(Host("damaged"), &file), STATUS_SUCCESS);
        // A non-null start value, never dereferenced here, proves that a failing VdOpen sets the
        // pointer to null.
        VdContext *context = reinterpret_cast<VdContext *>(1);
        ULONG problem = 99;
        EXPECT_EQ(VdOpen(file, &context, &problem), c.Status);
        EXPECT_EQ(problem, c.Problem);
        EXPECT_EQ(context, nullptr);
        ZwClose(file);
        // The failed open must leave the file's bytes as they were.
        EXPECT_TRUE(ReadFile(Host("damaged")) == image);
    }
}

TEST_F(VdKernelIoTest, ProbeFileTellsVirtualDisksFromOtherFiles) {
    Fixture f = CachedFixture(RawLayout::WholeDisk, "vpc-fixed");
    ASSERT_EQ(f.Error, "");
    // A native image whose last sector happens to begin with "conectix".
    Bytes native(8192, 0);
    const unsigned char magic[4] = {0x3E, 0x5F, 0x47, 0x1D};
    // The leading bytes have to outweigh the cookie in the last sector, since this file is
    // expected to probe FALSE.
    std::memcpy(native.data(), magic, 4);
    std::memcpy(native.data() + native.size() - 512, "conectix", 8);
    WriteFile(Host("native"), native);
    // One byte short of a 512-byte sector, so even a cookie at offset 0 does not count.
    Bytes shortFile(511, 0);
    std::memcpy(shortFile.data(), "conectix", 8);
    WriteFile(Host("short"), shortFile);
    // Nothing but the cookie is filled in, so the expected TRUE shows that probing does not
    // validate the rest; VdOpen reports such damage.
    Bytes damaged(4096, 0);
    std::memcpy(damaged.data(), "conectix", 8);
    WriteFile(Host("damaged"), damaged);
    // The probe has no error result: a missing file gives FALSE, just like a file of another kind.
    struct {
        const char *Name;
        std::string Path;
        BOOLEAN Expected;
    } const cases[] = {
        {"raw disk", f.Raw, FALSE},
        {"fixed vhd", f.Image, TRUE},
        {"native image", Host("native"), FALSE},
        {"511 bytes", Host("short"), FALSE},
        {"damaged but conectix first", Host("damaged"), TRUE},
        {"missing", Host("none"), FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Probe(c.Path), c.Expected);
    }
}

TEST_F(VdKernelIoTest, RoutinesOverAHandle) {
    WriteHostFile("f", "0123456789");
    HANDLE file = nullptr;
    ASSERT_EQ(Open(Host("f"), &file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE), STATUS_SUCCESS);
    // Only File is set, so the routines may depend on no other field of the context.
    VdContext context = {};
    context.File = file;
    char buffer[16] = {};
    EXPECT_EQ(VdIoRead(&context, 2, buffer, 3), VD_OK);
    EXPECT_EQ(std::string(buffer, 3), "234");
    // Two of the three bytes exist at offset 8 of a 10-byte file; a partial read counts as a
    // failure.
    EXPECT_EQ(VdIoRead(&context, 8, buffer, 3), VD_IO_ERROR) << "short read";
    // A null buffer fails when there are bytes to read, while a length of 0 succeeds.
    EXPECT_EQ(VdIoRead(&context, 0, nullptr, 3), VD_IO_ERROR);
    EXPECT_EQ(VdIoRead(&context, 0, buffer, 0), VD_OK);
    // Writing past the end extends the file: 12 + 2 gives the size of 14 checked below.
    EXPECT_EQ(VdIoWrite(&context, 12, "ab", 2), VD_OK);
    ULONGLONG size = 0;
    EXPECT_EQ(VdIoGetSize(&context, &size), VD_OK);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(VdIoSetSize(&context, 4), VD_OK);
    EXPECT_EQ(VdIoFlush(&context), VD_OK);
    EXPECT_EQ(HostContent("f"), "0123");
    ZwClose(file);

    // With a null handle each routine must return VD_IO_ERROR, even for a size change to 0.
    VdContext closed = {};
    EXPECT_EQ(VdIoRead(&closed, 0, buffer, 1), VD_IO_ERROR);
    EXPECT_EQ(VdIoWrite(&closed, 0, buffer, 1), VD_IO_ERROR);
    EXPECT_EQ(VdIoGetSize(&closed, &size), VD_IO_ERROR);
    EXPECT_EQ(VdIoSetSize(&closed, 0), VD_IO_ERROR);
    EXPECT_EQ(VdIoFlush(&closed), VD_IO_ERROR);
}

TEST_F(VdKernelIoTest, RandomFillWritesExactlyTheLength) {
    UCHAR buffer[16];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(VdIoRandomFill(nullptr, buffer, 0), VD_OK);
    for (UCHAR b : buffer)
        EXPECT_EQ(b, 0xAA);
    // Two fills of 12 bytes: each byte position changes in at least one of them, the last 4 never.
    UCHAR first[16], second[16];
    std::memcpy(first, buffer, 16);
    std::memcpy(second, buffer, 16);
    VdIoRandomFill(nullptr, first, 12);
    VdIoRandomFill(nullptr, second, 12);
    // Two random 12-byte fills match with a chance of 1 in 2^96, so equality means the bytes were
    // not random.
    EXPECT_NE(std::memcmp(first, second, 12), 0);
    EXPECT_EQ(std::memcmp(first + 12, buffer + 12, 4), 0);
    EXPECT_EQ(std::memcmp(second + 12, buffer + 12, 4), 0);

    // Like the fill, allocation and release work with a null context.
    PVOID block = VdIoAllocate(nullptr, 100);
    ASSERT_NE(block, nullptr);
    VdIoFree(nullptr, block);
}

} // namespace
