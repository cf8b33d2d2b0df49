// The trust boundary as a hostile second user meets it, end to end: drives hold no device
// nodes or set-id programs, drive folders are their owners', memory requests stop short of
// what the machine holds and of one user's share, the image probe answers with the caller's
// rights, and auto-volume definitions keep their owners across a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "drive_support.h"
#include "protocol/control_codes.h"
#include "protocol/records.h"
#include "trust_support.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

class TrustBoundary : public Trust {
protected:
    std::string Drive(char letter) const { return Folder + "/drives/" + letter; }
    ProgramResult Client(const std::vector<std::string> &args, uid_t uid = (uid_t)-1) {
        return RunProgram(Folder, ClientPath(), args, uid);
    }
    // The options of every FUSE mount at or below folder, one entry a mount.
    static std::vector<std::string> FuseMountOptions(const std::string &folder) {
        std::vector<std::string> options;
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mounts, line)) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point, mountOptions;
            fields >> id >> parent >> device >> root >> point >> mountOptions;
            size_t dash = line.find(" - ");
            bool fuse = dash != std::string::npos && line.compare(dash + 3, 4, "fuse") == 0;
            if (fuse && (point == folder || point.rfind(folder + "/", 0) == 0))
                options.push_back(mountOptions);
        }
        return options;
    }
    // Whether user may make a file in folder: 0, else the errno of the refusal.
    static int CreatesIn(uid_t uid, const std::string &folder) {
        std::vector<NTSTATUS> result = AsUser(uid, [&] {
            int fd = ::open((folder + "/planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            int error = fd >= 0 ? 0 : errno;
            if (fd >= 0)
                ::close(fd);
            return std::vector<NTSTATUS>{(NTSTATUS)error};
        });
        return result.size() == 1 ? (int)result[0] : -1;
    }
};

// An image loaded by an ordinary user may hold device nodes and set-id programs: no drive
// of any file system lets them open a host device or run with another user's rights.
TEST_F(TrustBoundary, DrivesMountWithoutDevicesOrSetIdPrograms) {
    StartMachine();
    const std::string home = HomeOf(*Other, "other");
    const std::string image = home + "/u.img";
    ProgramResult made = Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "ntfs"}, Other->Uid);
    ASSERT_EQ(made.Code, 0) << made.Err;
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "U"}, Other->Uid);
    ASSERT_EQ(loaded.Code, 0) << loaded.Err << HostLog();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "E"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "fat32", "--letter", "F"}).Code, 0);
    for (char letter : {'U', 'E', 'F'}) {
        SCOPED_TRACE(std::string(1, letter));
        ASSERT_TRUE(WaitMountPoint(Drive(letter), true)) << HostLog();
    }
    for (const std::string &folder : {Drive('U'), Drive('E'), Drive('F')}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> mounts = FuseMountOptions(folder);
        ASSERT_FALSE(mounts.empty());
        for (const std::string &options : mounts) {
            EXPECT_NE(("," + options + ",").find(",nodev,"), std::string::npos) << options;
            EXPECT_NE(("," + options + ",").find(",nosuid,"), std::string::npos) << options;
        }
    }
    StopMachine();
}

// Root's drives are root's and others may not write in them; a partition of an ordinary
// user's hard disk is that user's, and no one else's to write in.
TEST_F(TrustBoundary, DriveFoldersBelongToTheirOwners) {
    StartMachine();
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "exfat", "--letter", "A"}).Code, 0);
    ASSERT_EQ(Tvcmd(Folder, {"create", "--size", "64M", "--fs", "ntfs", "--letter", "N"}).Code, 0);
    ProgramResult disk =
        Tvcmd(Folder, {"create", "--hdd", "--size", "64M", "--fs", "exfat", "--letter", "H"}, Other->Uid);
    ASSERT_EQ(disk.Code, 0) << disk.Err << HostLog();
    struct Row {
        char Letter;
        uid_t Owner;
        uid_t Outsider;
    } rows[] = {{'A', 0, Other->Uid}, {'N', 0, Other->Uid}, {'H', Other->Uid, Second->Uid}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(1, row.Letter));
        ASSERT_TRUE(WaitMountPoint(Drive(row.Letter), true)) << HostLog();
        struct stat facts {};
        ASSERT_EQ(::stat(Drive(row.Letter).c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, row.Owner);
        EXPECT_EQ(facts.st_mode & S_IWOTH, 0u) << std::oct << facts.st_mode;
        EXPECT_EQ(CreatesIn(row.Outsider, Drive(row.Letter)), EACCES);
        EXPECT_EQ(CreatesIn(row.Owner, Drive(row.Letter)), 0);
    }
    StopMachine();
}

// A resize or a create that needs more memory than the machine has free is refused at once,
// and one user's volumes stop at that user's share; the others are served as before, and a
// volume left without a letter goes with the connection that made it.
TEST_F(TrustBoundary, MemoryRequestsStopAtWhatTheMachineAndTheUsersShareHold) {
    StartMachine();
    {
        RawSocket root(Folder);
        ASSERT_TRUE(root.Connected);
        std::vector<BYTE> output;
        TvCreateMemoryVolumeRequest full{8u << 20, 0x8, 0, 0, 0, 0, 0};
        std::vector<BYTE> request = RecordBytes(full);
        request.resize(request.size() + 2);
        ASSERT_EQ(root.Control(IOCTL_TV_CREATE_MEMORY_VOLUME, request, sizeof(TvCreateResult), &output),
                  STATUS_SUCCESS);
        TvCreateResult made{};
        ASSERT_EQ(output.size(), sizeof(made));
        std::memcpy(&made, output.data(), sizeof(made));
        ASSERT_EQ(made.Status, STATUS_SUCCESS);
        auto start = Clock::now();
        ASSERT_EQ(root.Control(IOCTL_TV_RESIZE_VOLUME, RecordBytes(TvResizeRequest{made.Handle, TV_MAX_VOLUME_SIZE}),
                               sizeof(TvResizeResult), &output),
                  STATUS_SUCCESS);
        TvResizeResult resized{};
        ASSERT_EQ(output.size(), sizeof(resized));
        std::memcpy(&resized, output.data(), sizeof(resized));
        EXPECT_EQ(resized.Status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ((ULONGLONG)resized.Size, 8ull << 20);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
    ProgramResult quiet = Tvcmd(Folder, {"list"}, Second->Uid);
    ASSERT_EQ(quiet.Code, 0) << quiet.Err;

    // The other user makes letter-less volumes until refused, and holds its connection.
    int results[2], hold[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        ::close(hold[1]);
        if (::setgid(Other->Uid) != 0 || ::setuid(Other->Uid) != 0)
            ::_exit(2);
        RawSocket user(Folder);
        auto create = [&](ULONGLONG size, ULONG flags) {
            TvCreateMemoryVolumeRequest head{size, flags, 0, 0, 0, 0, 0};
            std::vector<BYTE> input = RecordBytes(head), output;
            input.resize(input.size() + 2);
            TvCreateResult result{};
            if (user.Control(IOCTL_TV_CREATE_MEMORY_VOLUME, input, sizeof(result), &output) == STATUS_SUCCESS &&
                output.size() == sizeof(result))
                std::memcpy(&result, output.data(), sizeof(result));
            else
                result.Status = STATUS_UNSUCCESSFUL;
            return result.Status;
        };
        NTSTATUS answers[3] = {STATUS_SUCCESS, 0, 0};
        int made = 0;
        while (made < 200 && (answers[0] = create(1u << 20, 0x8 | 0x800)) == STATUS_SUCCESS)
            made++;
        answers[1] = made;
        answers[2] = create(1ull << 40, 0x8); // a full terabyte: past any user's share here
        (void)!::write(results[1], answers, sizeof(answers));
        char done;
        (void)!::read(hold[0], &done, 1);
        ::_exit(0);
    }
    ::close(results[1]);
    ::close(hold[0]);
    NTSTATUS answers[3] = {};
    ASSERT_EQ(::read(results[0], answers, sizeof(answers)), (ssize_t)sizeof(answers));
    ::close(results[0]);
    EXPECT_EQ(answers[0], STATUS_QUOTA_EXCEEDED);
    EXPECT_EQ(answers[1], 64);
    EXPECT_EQ(answers[2], STATUS_QUOTA_EXCEEDED);

    auto start = Clock::now();
    ProgramResult busy = Tvcmd(Folder, {"list"}, Second->Uid);
    EXPECT_EQ(busy.Code, 0) << busy.Err;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(busy.Out, quiet.Out) << "another user's letter-less volumes are that user's to see";

    // Its connection closes: its volumes without letters go with it, and its share is free.
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
    const std::string folder = Folder;
    std::vector<NTSTATUS> again = AsUser(Other->Uid, [&] {
        RawSocket user(folder);
        TvCreateMemoryVolumeRequest head{1u << 20, 0x8 | 0x800, 0, 0, 0, 0, 0};
        std::vector<BYTE> input = RecordBytes(head), output;
        input.resize(input.size() + 2);
        TvCreateResult result{};
        result.Status = STATUS_UNSUCCESSFUL;
        for (int i = 0; i < 400; i++) {
            if (user.Control(IOCTL_TV_CREATE_MEMORY_VOLUME, input, sizeof(result), &output) == STATUS_SUCCESS &&
                output.size() == sizeof(result))
                std::memcpy(&result, output.data(), sizeof(result));
            if (result.Status != STATUS_QUOTA_EXCEEDED)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::vector<NTSTATUS>{(NTSTATUS)result.Status};
    });
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], STATUS_SUCCESS) << "the volumes of the closed connection still count";
    StopMachine();
}

// A save into a volume's own image is the volume owner's, whoever asks: the image keeps its
// owner and mode, and a folder of its path swapped for a link to a folder the owner may not
// write gets nothing.
TEST_F(TrustBoundary, SavesIntoAVolumesOwnImageActAsItsOwner) {
    StartMachine();
    const std::string home = HomeOf(*Other, "owner");
    const std::string images = home + "/images", image = images + "/v.img";
    ASSERT_EQ(::mkdir(images.c_str(), 0700), 0);
    ASSERT_EQ(::chown(images.c_str(), Other->Uid, Other->Uid), 0);
    ProgramResult made = Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}, Other->Uid);
    ASSERT_EQ(made.Code, 0) << made.Err;
    ASSERT_EQ(::chmod(image.c_str(), 0600), 0);
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "V"}, Other->Uid);
    ASSERT_EQ(loaded.Code, 0) << loaded.Err;
    for (uid_t asker : {Other->Uid, (uid_t)0}) {
        SCOPED_TRACE(asker);
        ProgramResult saved = Tvcmd(Folder, {"save", "V"}, asker);
        ASSERT_EQ(saved.Code, 0) << saved.Err << HostLog();
        struct stat facts {};
        ASSERT_EQ(::stat(image.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, Other->Uid);
        EXPECT_EQ(facts.st_mode & 0777, 0600u) << std::oct << facts.st_mode;
    }
    const std::string guarded = Root + "/rootonly";
    ASSERT_EQ(::mkdir(guarded.c_str(), 0700), 0);
    ASSERT_EQ(::rename(images.c_str(), (images + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(guarded.c_str(), images.c_str()), 0);
    ProgramResult redirected = Tvcmd(Folder, {"save", "V"});
    EXPECT_EQ(redirected.Code, 1) << redirected.Out;
    EXPECT_NE(redirected.Err.find("Permission denied"), std::string::npos) << redirected.Err;
    EXPECT_TRUE(std::filesystem::is_empty(guarded)) << "a file of the save landed in root's folder";
    StopMachine();
}

// Another user who may rename in the folder above the owner's image folder swaps that folder
// for a link to another folder of the owner's: the save is refused, and the owner's file there,
// which the owner could have overwritten, is left as it was.
TEST_F(TrustBoundary, ImageFolderSwappedByAnotherUserIsRefused) {
    StartMachine();
    const std::string shared = HomeOf(*Second, "shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    const std::string images = shared + "/images", image = images + "/v.img";
    ASSERT_EQ(::mkdir(images.c_str(), 0700), 0);
    ASSERT_EQ(::chown(images.c_str(), Other->Uid, Other->Uid), 0);
    const std::string kept = HomeOf(*Other, "kept"), keptImage = kept + "/v.img";
    ASSERT_TRUE(WriteText(keptImage, "the owner's other file"));
    ASSERT_EQ(::chown(keptImage.c_str(), Other->Uid, Other->Uid), 0);
    ProgramResult made = Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}, Other->Uid);
    ASSERT_EQ(made.Code, 0) << made.Err;
    ProgramResult loaded = Tvcmd(Folder, {"load", image, "--letter", "V"}, Other->Uid);
    ASSERT_EQ(loaded.Code, 0) << loaded.Err << HostLog();
    std::vector<NTSTATUS> swapped = AsUser(Second->Uid, [&] {
        bool done =
            ::rename(images.c_str(), (images + ".moved").c_str()) == 0 && ::symlink(kept.c_str(), images.c_str()) == 0;
        return std::vector<NTSTATUS>{done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL};
    });
    ASSERT_EQ(swapped, std::vector<NTSTATUS>{STATUS_SUCCESS});
    for (uid_t asker : {Other->Uid, (uid_t)0}) {
        SCOPED_TRACE(asker);
        ProgramResult saved = Tvcmd(Folder, {"save", "V"}, asker);
        EXPECT_EQ(saved.Code, 1) << saved.Out;
        EXPECT_NE(saved.Err.find("Permission denied"), std::string::npos) << saved.Err;
    }
    std::ifstream in(keptImage);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the owner's other file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept), {}), 1);
    EXPECT_NE(HostLog().find("is no longer the one the image was loaded from"), std::string::npos) << HostLog();
    StopMachine();
}

// A file the machine makes for a user's request has the modes that user's umask leaves.
TEST_F(TrustBoundary, NewFilesHonourTheCallersUmask) {
    StartMachine();
    const std::string home = HomeOf(*Other, "masked");
    for (mode_t mask : {(mode_t)077, (mode_t)002}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const std::string image = home + "/" + std::to_string(mask) + ".img";
        mode_t before = ::umask(mask);
        ProgramResult made = Tvcmd(Folder, {"create-image", image, "--size", "64M", "--fs", "fat32"}, Other->Uid);
        ::umask(before);
        ASSERT_EQ(made.Code, 0) << made.Err;
        struct stat facts {};
        ASSERT_EQ(::stat(image.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0666 & ~mask) << std::oct << facts.st_mode;
        EXPECT_EQ(facts.st_uid, Other->Uid);
    }
    StopMachine();
}

// What a file the caller may not read holds, how long it is and whether it exists under a
// folder the caller may not search is not the probe's to tell: the engine answers every such
// mount and load with "access denied".
TEST_F(TrustBoundary, ProbeOfFilesTheCallerMayNotReadSaysOnlyAccessDenied) {
    StartMachine();
    const std::string hidden = Root + "/private";
    ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
    ASSERT_TRUE(WriteText(hidden + "/short.img", std::string(1000, 'x')));
    const std::string paths[] = {"/etc/shadow", hidden + "/short.img", hidden + "/none.img"};
    const std::string folder = Folder;
    std::vector<NTSTATUS> statuses = AsUser(Other->Uid, [&] {
        RawSocket user(folder);
        std::vector<NTSTATUS> answers;
        for (const std::string &path : paths) {
            std::u16string name = u"\\??\\C:";
            for (char c : path)
                name += c == '/' ? u'\\' : (char16_t)c;
            std::vector<BYTE> nameBytes(reinterpret_cast<const BYTE *>(name.data()),
                                        reinterpret_cast<const BYTE *>(name.data() + name.size()));
            TvMountImageRequest mount{0, (USHORT)nameBytes.size()};
            TvCreateMemoryVolumeRequest load{0, 0x8, 0, 0, 0, 0, (USHORT)nameBytes.size()};
            for (std::vector<BYTE> input : {RecordBytes(mount), RecordBytes(load)}) {
                input.insert(input.end(), nameBytes.begin(), nameBytes.end());
                input.resize(input.size() + 2);
                ULONG code = input.size() == sizeof(mount) + nameBytes.size() + 2 ? IOCTL_TV_MOUNT_IMAGE
                                                                                  : IOCTL_TV_CREATE_MEMORY_VOLUME;
                std::vector<BYTE> output;
                TvCreateResult result{};
                if (user.Control(code, input, sizeof(result), &output) == STATUS_SUCCESS &&
                    output.size() == sizeof(result))
                    std::memcpy(&result, output.data(), sizeof(result));
                answers.push_back((NTSTATUS)result.Status);
            }
        }
        return answers;
    });
    ASSERT_EQ(statuses.size(), 6u);
    for (size_t i = 0; i < statuses.size(); i++)
        EXPECT_EQ(statuses[i], STATUS_ACCESS_DENIED) << paths[i / 2] << (i % 2 ? " loaded" : " mounted");
    // The tool says so too where it lets the engine answer (a file it finds itself).
    ProgramResult probed = Tvcmd(Folder, {"load", paths[0], "--letter", "S"}, Other->Uid);
    EXPECT_EQ(probed.Code, 1);
    EXPECT_NE(probed.Err.find("Permission denied"), std::string::npos) << probed.Err;
    StopMachine();
}

// Only the owner or an administrator replaces or deletes a definition; an ordinary user's
// "delete all" takes only that user's, and after the restart each volume is its definer's.
TEST_F(TrustBoundary, AutoVolumeDefinitionsKeepTheirOwnersAcrossARestart) {
    StartMachine();
    const uid_t other = Other->Uid;
    EXPECT_EQ(Client({"auto-add", "R", "ROOTS", "-"}).Out, "add: ok\n");
    EXPECT_EQ(Client({"auto-delete", "R"}, other).Out, "delete failed (err 5)\n");
    EXPECT_EQ(Client({"auto-add", "R", "PLANTED", "-"}, other).Out, "add failed (err 5)\n");
    EXPECT_EQ(Client({"auto-add", "T", "GOES", "-"}, other).Out, "add: ok\n");
    EXPECT_EQ(Client({"auto-delete-all"}, other).Out, "delete all: ok\n");
    EXPECT_EQ(Client({"auto-add", "S", "OTHERS", "-"}, other).Out, "add: ok\n");
    StopMachine();
    StartMachine();
    ProgramResult list = Client({"auto-list"});
    EXPECT_EQ(list.Out.substr(0, 15), "2 auto volumes\n") << list.Out;
    EXPECT_NE(list.Out.find("R: size="), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("S: size="), std::string::npos) << list.Out;
    for (const char *letter : {"R", "S"}) {
        auto until = Clock::now() + std::chrono::seconds(20);
        while (Tvcmd(Folder, {"status", letter}).Code != 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ProgramResult refused = Tvcmd(Folder, {"destroy", "R", "--force"}, other);
    EXPECT_EQ(refused.Code, 1);
    EXPECT_NE(refused.Err.find("Permission denied"), std::string::npos) << refused.Err;
    ProgramResult own = Tvcmd(Folder, {"destroy", "S", "--force"}, other);
    EXPECT_EQ(own.Code, 0) << own.Err;
    StopMachine();
}

} // namespace
} // namespace e2e
