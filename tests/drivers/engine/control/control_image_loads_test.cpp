// Images through the control device: the problem code of every bad image (the file left as
// it was), volumes loaded from images never formatted over (by request or at start-up),
// VHDX loading, and mounted images whose writes land in the file.
#include "engine_driver_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "image/image_header.h"
#include "protocol/image_problem.h"

namespace {

// The helpers work from two sides: Host, Contents, Put and MakeImage touch the file directly in
// folder_, while MountImage, LoadImage and SaveOwnImage send control requests, which name the same
// file by its NtPath. A test can so prepare an image and check its bytes without relying on the
// engine's own view of it.
class ControlImageLoadsTest : public EngineDriverTest {
protected:
    std::string Host(const std::string &name) const { return folder_ + "/" + name; }

    // Reads the whole file. It must exist, since file_size throws otherwise.
    std::vector<UCHAR> Contents(const std::string &name) const {
        std::ifstream in(Host(name), std::ios::binary);
        std::vector<UCHAR> bytes(std::filesystem::file_size(Host(name)));
        in.read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)bytes.size());
        return bytes;
    }
    void Put(const std::string &name, ULONGLONG offset, const std::vector<UCHAR> &data) const {
        // Opening for both input and output keeps the bytes already there; output alone would
        // truncate the file. This mode does not create a file, so the name must exist.
        std::fstream out(Host(name), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp((std::streamoff)offset);
        out.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    }
    // A sparse file of size bytes that starts with a native header for volumeSize.
    void MakeImage(const std::string &name, ULONGLONG size, ULONGLONG volumeSize, ULONG magic = IMG_MAGIC,
                   ULONG version = IMG_VERSION) const {
        // Creates the file, or empties an old one, because resize_file works only on an existing
        // file. The bytes it then adds read as zero.
        std::ofstream(Host(name), std::ios::binary).close();
        std::filesystem::resize_file(Host(name), size);
        TvImageHeader header = {};
        header.magic = magic;
        header.version = version;
        header.dataOffset = IMG_BLOCK_SIZE;
        header.volumeSize = volumeSize;
        const UCHAR *p = reinterpret_cast<const UCHAR *>(&header);
        // A file smaller than the header gets only the part that fits. Writing the full header
        // would grow the file and lose the size the test asked for.
        Put(name, 0, std::vector<UCHAR>(p, p + (size < sizeof(header) ? size : sizeof(header))));
    }
    // Byte i is i * 13 + seed modulo 256, so seed 3 gives 3, 16, 29. As 13 is odd, all 256 values
    // come up before the pattern repeats.
    static std::vector<UCHAR> Pattern(size_t length, UCHAR seed) {
        std::vector<UCHAR> data(length);
        for (size_t i = 0; i < length; ++i) {
            data[i] = (UCHAR)(i * 13 + seed);
        }
        return data;
    }
    // The path length counts bytes, two for each UTF-16 unit, and leaves out the two zero bytes
    // appended after the path. The request itself has to succeed even for a bad image: the outcome
    // of the mount is in the returned result, which the caller checks.
    static TvCreateResult MountImage(ULONG flags, const std::u16string &path) {
        TvMountImageRequest head = {flags, (USHORT)(path.size() * 2)};
        std::vector<UCHAR> bytes = Bytes(head);
        Append(&bytes, path);
        bytes.push_back(0);
        bytes.push_back(0);
        ControlReply reply = Control(IOCTL_TV_MOUNT_IMAGE, bytes, 16);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        return Read<TvCreateResult>(reply.Output);
    }
    // The requested size is 0, as the volume takes its size from the image. As with MountImage, a
    // refused image shows in the result and not in the status of the request.
    static TvCreateResult LoadImage(ULONG flags, const std::u16string &path, ULONG spec = 0,
                                    const std::string &label = "") {
        ControlReply reply =
            Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(0, flags, spec, path, label), 16);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        return Read<TvCreateResult>(reply.Output);
    }
    // A path length of 0 followed by a bare terminator saves the volume to the image it was loaded
    // from.
    static NTSTATUS SaveOwnImage(TvVolumeHandle volume) {
        TvSaveImageRequest save = {volume, 0, 0};
        std::vector<UCHAR> bytes = Bytes(save);
        bytes.push_back(0);
        bytes.push_back(0);
        return Control(IOCTL_TV_SAVE_IMAGE, bytes).Status;
    }
};

TEST_F(ControlImageLoadsTest, BadImagesGetTheirProblemAndStayUntouched) {
    const ULONGLONG v = 4 * kMiB;
    // Each header names a 4 MiB volume, for which the right file size is 4096 + 4194304 = 4198400
    // bytes. The magic and version rows have that size, so only the field is wrong; the size row
    // has 8392704 bytes.
    struct Case {
        const char *name;
        ULONGLONG fileSize;
        ULONG magic;
        ULONG version;
        NTSTATUS status;
        ULONG problem;
    } cases[] = {
        {"short", 100, IMG_MAGIC, IMG_VERSION, STATUS_FILE_CORRUPT_ERROR, TV_PROBLEM_SIZE_MISMATCH},
        {"magic", 4096 + v, IMG_MAGIC + 1, IMG_VERSION, STATUS_FILE_CORRUPT_ERROR, TV_PROBLEM_NOT_NATIVE_IMAGE},
        {"version", 4096 + v, IMG_MAGIC, 2, STATUS_FILE_CORRUPT_ERROR, TV_PROBLEM_VERSION},
        {"size", 4096 + 2 * v, IMG_MAGIC, IMG_VERSION, STATUS_FILE_INVALID, TV_PROBLEM_SIZE_MISMATCH},
    };
    for (const Case &c : cases) {
        std::string name = std::string(c.name) + ".img";
        MakeImage(name, c.fileSize, v, c.magic, c.version);
        // Marks the last three bytes without growing the file: for 100 bytes these are offsets 97
        // to 99.
        Put(name, c.fileSize - 3, {1, 2, 3});
        // Contents and times are taken after the last Put, so a later difference comes from the
        // requests.
        auto before = Contents(name);
        struct stat st = {};
        ASSERT_EQ(stat(Host(name).c_str(), &st), 0);
        for (bool memory : {true, false}) {
            TvCreateResult result =
                memory ? LoadImage(0x8 | 0x800, NtPath(Host(name))) : MountImage(0, NtPath(Host(name)));
            // The unary plus hands EXPECT_EQ a copy of the field, as the macro takes its arguments
            // by reference.
            EXPECT_EQ(+result.Status, c.status) << name << memory;
            EXPECT_EQ(+result.Problem, c.problem) << name << memory;
            EXPECT_EQ(+result.Handle, 0u) << name << memory;
        }
        EXPECT_EQ(Contents(name), before) << name;
        struct stat after = {};
        ASSERT_EQ(stat(Host(name).c_str(), &after), 0);
        // Writing back identical bytes would pass the comparison above, but it would move the
        // modification time.
        EXPECT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << name;
    }
    TvCreateResult missing = LoadImage(0x8 | 0x800, NtPath(Host("missing.img")));
    EXPECT_EQ(+missing.Status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(+missing.Problem, TV_PROBLEM_PATH_OR_FILE);
    EXPECT_TRUE(ListVolumes().empty());
}

TEST_F(ControlImageLoadsTest, LoadedImagesAreNeverFormatted) {
    const ULONGLONG v = 8 * kMiB;
    MakeImage("data.img", 4096 + v, v);
    // File offset 4096 is volume offset 0, so the pattern lies where formatting would write its
    // first structures.
    Put("data.img", 4096, Pattern(64 * 1024, 3));
    const auto before = Contents("data.img");
    const std::u16string image = NtPath(Host("data.img"));

    // Asked with a file system and a label: the volume holds the image, and saving it
    // back changes nothing.
    TvCreateResult loaded = LoadImage(0x8 | 0x800, image, TV_FS_FAT, "WIPE");
    ASSERT_EQ(+loaded.Status, STATUS_SUCCESS);
    EXPECT_EQ(+loaded.Problem, TV_PROBLEM_NONE);
    std::vector<UCHAR> head(64 * 1024);
    ASSERT_EQ(VolumeTransfer(loaded.Handle, false, 0, &head), STATUS_SUCCESS);
    EXPECT_EQ(head, Pattern(64 * 1024, 3));
    ASSERT_EQ(SaveOwnImage(loaded.Handle), STATUS_SUCCESS);
    EXPECT_EQ(Contents("data.img"), before);
    Unmount(loaded.Handle);

    // An auto volume recorded with a file system comes up at start-up as its image too.
    // The unmounted volume closes its image when the monitor tears it down, a pass later.
    NTSTATUS added = STATUS_UNSUCCESSFUL;
    // Only a sharing violation is tried again; another failure ends the wait and is caught by the
    // assertion after it.
    ASSERT_TRUE(WaitFor([&] {
        added =
            Control(IOCTL_TV_ADD_AUTO_VOLUME, AutoVolumeRecord(u'T', 0x8 | 0x800, 0, image, "WIPE", TV_FS_FAT)).Status;
        return added != STATUS_SHARING_VIOLATION;
    }));
    ASSERT_EQ(added, STATUS_SUCCESS);
    RestartEngine();
    std::vector<TvVolumeHandle> volumes = ListVolumes();
    ASSERT_EQ(volumes.size(), 1u);
    // Cleared so that the pattern from the first read cannot pass for the second.
    std::fill(head.begin(), head.end(), 0);
    ASSERT_EQ(VolumeTransfer(volumes[0], false, 0, &head), STATUS_SUCCESS);
    EXPECT_EQ(head, Pattern(64 * 1024, 3));
    ASSERT_EQ(SaveOwnImage(volumes[0]), STATUS_SUCCESS);
    EXPECT_EQ(Contents("data.img"), before);
}

TEST_F(ControlImageLoadsTest, VhdxLoadsIntoMemoryButNeverMounts) {
    std::ofstream(Host("src.raw"), std::ios::binary).close();
    std::filesystem::resize_file(Host("src.raw"), 16 * kMiB);
    // The data starts one sector past a MiB boundary and ends before 4 MiB, so the read below
    // covers all of it with zeros on both sides.
    Put("src.raw", 3 * kMiB + 512, Pattern(100 * 1024, 5));
    std::string convert = "qemu-img convert -q -f raw -O vhdx '" + Host("src.raw") + "' '" + Host("disk.vhdx") + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    const auto vhdx = Contents("disk.vhdx");
    const std::u16string path = NtPath(Host("disk.vhdx"));

    TvCreateResult mounted = MountImage(0, path);
    EXPECT_EQ(+mounted.Status, STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(+mounted.Problem, TV_PROBLEM_NOT_NATIVE_IMAGE);

    TvCreateResult loaded = LoadImage(0x8 | 0x800, path);
    ASSERT_EQ(+loaded.Status, STATUS_SUCCESS);
    EXPECT_EQ(+loaded.Problem, TV_PROBLEM_NONE);
    TvVolumeInfo info = Query(loaded.Handle);
    EXPECT_EQ(+info.Size, 16 * kMiB);
    EXPECT_EQ((info.State >> 26) & 3u, 2u); // loaded from a VHDX
    std::vector<UCHAR> data(4 * kMiB);
    ASSERT_EQ(VolumeTransfer(loaded.Handle, false, 0, &data), STATUS_SUCCESS);
    auto raw = Contents("src.raw");
    EXPECT_TRUE(data == std::vector<UCHAR>(raw.begin(), raw.begin() + (long)data.size()));
    // Saved into the VHDX itself, it stays a VHDX (its headers renewed).
    EXPECT_EQ(SaveOwnImage(loaded.Handle), STATUS_SUCCESS);
    Unmount(loaded.Handle);
    auto saved = Contents("disk.vhdx");
    // The first 8 bytes of a VHDX are its file signature; the size check keeps the comparison
    // within the saved file.
    EXPECT_TRUE(saved.size() >= 8 && std::equal(vhdx.begin(), vhdx.begin() + 8, saved.begin()));
}

TEST_F(ControlImageLoadsTest, MountedImageWritesLandAfterTheHeader) {
    const ULONGLONG v = 8 * kMiB;
    MakeImage("m.img", 4096 + v, v);
    TvCreateResult mounted = MountImage(0, NtPath(Host("m.img")));
    ASSERT_EQ(+mounted.Status, STATUS_SUCCESS);
    auto data = Pattern(8192, 7);
    ASSERT_EQ(VolumeTransfer(mounted.Handle, true, 5 * kMiB, &data), STATUS_SUCCESS);
    // Read while the volume is still mounted, so the write has to be in the file without waiting
    // for the unmount.
    auto file = Contents("m.img");
    // Volume offset 5 MiB is file offset 4096 + 5242880 = 5246976.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 4096 + 5 * kMiB));
    EXPECT_EQ(file.size(), 4096 + v);
    Unmount(mounted.Handle);
}

} // namespace
