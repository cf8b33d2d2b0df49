// Image files through the control device: creating one, mounting it with its data in the
// file, loading it into memory, saving elsewhere, and the file a failed creation leaves.
#include "engine_driver_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

class ControlImagesTest : public EngineDriverTest {
protected:
    static std::vector<UCHAR> CreateImageRequest(const std::u16string &path, UCHAR kind, ULONGLONG size, ULONG spec,
                                                 UCHAR overwrite = 0) {
        TvCreateImageFileRequest head = {};
        head.Kind = kind;
        head.VolumeSize = size;
        head.Overwrite = overwrite;
        head.FormatSpec = spec;
        head.PathLength = (USHORT)(path.size() * 2);
        std::vector<UCHAR> bytes = Bytes(head);
        Append(&bytes, path);
        return bytes;
    }

    static std::vector<UCHAR> WithPath(std::vector<UCHAR> head, const std::u16string &path) {
        Append(&head, path);
        head.push_back(0);
        head.push_back(0);
        return head;
    }

    std::string Contents(const std::string &name) {
        std::ifstream in(folder_ + "/" + name, std::ios::binary);
        std::string bytes(std::filesystem::file_size(folder_ + "/" + name), '\0');
        in.read(bytes.data(), (std::streamsize)bytes.size());
        return bytes;
    }
};

TEST_F(ControlImagesTest, CreateMountLoadAndSave) {
    const std::u16string image = NtPath(folder_ + "/disk.img");
    ControlReply created = Control(IOCTL_TV_CREATE_IMAGE_FILE, CreateImageRequest(image, 1, 8ull << 20, 1), 4);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    EXPECT_EQ(created.Information, 0u);
    EXPECT_EQ(std::filesystem::file_size(folder_ + "/disk.img"), 4096u + (8u << 20));
    // An existing file needs the overwrite byte.
    EXPECT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, CreateImageRequest(image, 1, 8ull << 20, 1), 4).Status,
              STATUS_OBJECT_NAME_COLLISION);

    // Its data stays in the file.
    TvMountImageRequest mount = {0, (USHORT)(image.size() * 2)};
    ControlReply mounted = Control(IOCTL_TV_MOUNT_IMAGE, WithPath(Bytes(mount), image), 16);
    ASSERT_EQ(mounted.Status, STATUS_SUCCESS);
    auto result = Read<TvCreateResult>(mounted.Output);
    ASSERT_EQ(+result.Status, STATUS_SUCCESS);
    TvVolumeHandle fileVolume = result.Handle;
    TvVolumeInfo info = Query(fileVolume);
    EXPECT_EQ(+info.Size, 8ull << 20);
    EXPECT_EQ(info.State & TV_STATE_MEMORY, 0u);
    ControlReply path = Control(IOCTL_TV_GET_IMAGE_PATH, Bytes(fileVolume), 1024);
    ASSERT_EQ(path.Status, STATUS_SUCCESS);
    std::u16string dos((const char16_t *)(path.Output.data() + 2), Read<USHORT>(path.Output) / 2);
    EXPECT_EQ(dos, u"C:" + image.substr(6));
    // Autoflush is for memory volumes bound to an image.
    TvFlushStateRequest flush = {fileVolume, 60, 0};
    EXPECT_EQ(Control(IOCTL_TV_SET_FLUSH_STATE, Bytes(flush)).Status, STATUS_INVALID_DEVICE_STATE);
    Unmount(fileVolume);

    // Loaded into memory and bound to the file; saved in full to a second file.
    // The unmounted volume closes its image when the monitor tears it down, a pass later.
    ControlReply loaded;
    ASSERT_TRUE(WaitFor([&] {
        loaded = Control(IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(0, 0x8 | 0x800, 0, image), 16);
        return loaded.Status != STATUS_SUCCESS ||
               Read<TvCreateResult>(loaded.Output).Status != STATUS_SHARING_VIOLATION;
    }));
    ASSERT_EQ(loaded.Status, STATUS_SUCCESS);
    result = Read<TvCreateResult>(loaded.Output);
    ASSERT_EQ(+result.Status, STATUS_SUCCESS);
    TvVolumeHandle memory = result.Handle;
    flush = {memory, 60, 0x2};
    EXPECT_EQ(Control(IOCTL_TV_SET_FLUSH_STATE, Bytes(flush)).Status, STATUS_SUCCESS);
    flush = {memory, 0, 0};
    EXPECT_EQ(Control(IOCTL_TV_SET_FLUSH_STATE, Bytes(flush)).Status, STATUS_SUCCESS);
    const std::u16string copy = NtPath(folder_ + "/copy.img");
    TvSaveImageRequest save = {memory, 0, (USHORT)(copy.size() * 2)};
    EXPECT_EQ(Control(IOCTL_TV_SAVE_IMAGE, WithPath(Bytes(save), copy)).Status, STATUS_SUCCESS);
    EXPECT_EQ(Contents("copy.img").substr(4096), Contents("disk.img").substr(4096));

    // Grown in the store; the result carries the new size.
    TvResizeRequest resize = {memory, 16ull << 20};
    ControlReply resized = Control(IOCTL_TV_RESIZE_VOLUME, Bytes(resize), 12);
    ASSERT_EQ(resized.Status, STATUS_SUCCESS);
    EXPECT_EQ(resized.Information, 12u);
    auto grown = Read<TvResizeResult>(resized.Output);
    EXPECT_EQ(+grown.Status, STATUS_SUCCESS);
    EXPECT_EQ(+grown.Size, 16ull << 20);
    Unmount(memory);
}

// A creation that fails after making the file removes it; one the caller may not make
// touches nothing, not even with the overwrite byte.
// Whether a name is taken is the caller's to learn only where the caller may look: under a
// folder it may not search, a taken name and a free one get the same answer.
TEST_F(ControlImagesTest, CreationTellsNothingOfFoldersTheCallerMayNotSearch) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs a machine that runs as root";
    }
    EngineCaller user(4242, false);
    const std::string hidden = folder_ + "/hidden";
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    std::ofstream(hidden + "/taken.img") << "root's";
    std::ofstream(folder_ + "/seen.img") << "root's";
    struct Case {
        const char *name;
        std::string path;
        NTSTATUS status;
    } cases[] = {
        {"taken, hidden", hidden + "/taken.img", STATUS_ACCESS_DENIED},
        {"free, hidden", hidden + "/free.img", STATUS_ACCESS_DENIED},
        {"taken, in sight", folder_ + "/seen.img", STATUS_OBJECT_NAME_COLLISION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControlReply reply = ControlAs(user, IOCTL_TV_CREATE_IMAGE_FILE,
                                       CreateImageRequest(NtPath(c.path), TV_IMAGE_FILE_NATIVE, 8ull << 20, 1), 4);
        EXPECT_EQ(reply.Status, c.status);
    }
    EXPECT_EQ(Contents("hidden/taken.img"), "root's");
    EXPECT_FALSE(std::filesystem::exists(hidden + "/free.img"));
}

TEST_F(ControlImagesTest, FailedCreationLeavesOnlyWhatWasThere) {
    const std::u16string fresh = NtPath(folder_ + "/fresh.img");
    EXPECT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, CreateImageRequest(fresh, 1, 8ull << 20, 5), 4).Status,
              STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/fresh.img"));
    EXPECT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, CreateImageRequest(fresh, 3, 8ull << 20, 5), 4).Status,
              STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/fresh.img"));
    EXPECT_EQ(Control(IOCTL_TV_CREATE_IMAGE_FILE, CreateImageRequest(fresh, 3, 0, 1), 4).Status,
              STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/fresh.img"));

    std::ofstream(folder_ + "/kept.txt") << "someone else's";
    std::filesystem::permissions(folder_ + "/kept.txt", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::others_read);
    EngineCaller user(4242, false);
    ControlReply refused = ControlAs(user, IOCTL_TV_CREATE_IMAGE_FILE,
                                     CreateImageRequest(NtPath(folder_ + "/kept.txt"), 1, 1 << 20, 5, 1), 4);
    EXPECT_EQ(refused.Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Contents("kept.txt"), "someone else's");
}

} // namespace
