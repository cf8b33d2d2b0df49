// Sizes past what the memory store addresses are refused with STATUS_INVALID_PARAMETER at
// creation, resize and when an auto volume is stored, and by the backend that loads images
// and recreates auto volumes at start; nothing is made or changed by a refusal. One user's
// volumes and memory stop at that user's share, also when many requests come at once.
#include "engine_driver_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <thread>
#include <type_traits>

#include "image/backend.h"
#include "image/image_header.h"
#include "protocol/image_problem.h"

namespace {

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

class ControlVolumeSizesTest : public EngineDriverTest {
protected:
    // A removed volume's memory is back in its owner's share once its store is freed, a little
    // after the removal: the request is sent again (for at most 10 s) while the share is short.
    template <typename Send> static TvCreateResult OnceTheShareIsBack(Send send) {
        TvCreateResult result = {};
        for (int i = 0; i < 400; i++) {
            if constexpr (std::is_same_v<decltype(send()), TvCreateResult>) {
                result = send();
            } else {
                result = Read<TvCreateResult>(send().Output);
            }
            if (result.Status != STATUS_QUOTA_EXCEEDED) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return result;
    }
};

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

// Many requests of one user at once, each of which fits the share alone: exactly as many
// are made as the share holds, of volumes and of a full volume's memory; growths of one full
// volume at once likewise, each from the size the one before left. A user for each round.
TEST_F(ControlVolumeSizesTest, OneUsersShareHoldsUnderRequestsAtOnce) {
    const ULONG volumes = 6, memoryMiB = 48;
    SetOption(u"MaxVolumesPerUser", REG_DWORD, &volumes, sizeof(volumes));
    SetOption(u"MaxMemoryPerUserMB", REG_DWORD, &memoryMiB, sizeof(memoryMiB));
    RestartEngine(); // read once at start
    // Each thread sends one request as the user, all let go at once; the successes and the
    // refusals as they came back.
    auto atOnce = [&](int threads, const std::function<ControlReply()> &request, std::vector<ControlReply> *replies) {
        replies->assign((size_t)threads, ControlReply{});
        std::latch start(threads);
        std::vector<std::thread> senders;
        for (int i = 0; i < threads; i++) {
            senders.emplace_back([&, i] {
                start.arrive_and_wait();
                (*replies)[(size_t)i] = request();
            });
        }
        for (std::thread &t : senders) {
            t.join();
        }
    };
    auto create = [&](EngineCaller &user, ULONGLONG size, ULONG flags) {
        return [&, size, flags] {
            return ControlAs(user, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(size, flags), 16);
        };
    };
    struct Round {
        const char *name;
        ULONG uid;
        ULONGLONG size;
        ULONG flags;
        size_t made; // what the share holds
    } rounds[] = {
        {"volumes", 4242, kMiB, kDynamic, volumes},
        {"memory", 4244, 16 * kMiB, (ULONG)TV_MOUNT_MEMORY, memoryMiB / 16},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        EngineCaller user(round.uid, false);
        std::vector<ControlReply> replies;
        atOnce(24, create(user, round.size, round.flags), &replies);
        std::vector<TvVolumeHandle> made;
        for (const ControlReply &reply : replies) {
            ASSERT_EQ(reply.Status, STATUS_SUCCESS);
            auto result = Read<TvCreateResult>(reply.Output);
            EXPECT_TRUE(result.Status == STATUS_SUCCESS || result.Status == STATUS_QUOTA_EXCEEDED)
                << std::hex << result.Status;
            if (result.Status == STATUS_SUCCESS) {
                made.push_back(+result.Handle);
            }
        }
        EXPECT_EQ(made.size(), round.made);
        for (TvVolumeHandle volume : made) {
            Unmount(volume);
        }
    }

    // Growths of one full volume's memory at once: the share holds those that fit.
    EngineCaller user(4246, false);
    ControlReply first = create(user, 16 * kMiB, TV_MOUNT_MEMORY)();
    TvVolumeHandle volume = Read<TvCreateResult>(first.Output).Handle;
    ASSERT_NE(volume, 0u);
    std::vector<ControlReply> replies;
    std::atomic<ULONGLONG> next{16 * kMiB};
    atOnce(
        12,
        [&] {
            ULONGLONG size = next.fetch_add(8 * kMiB) + 8 * kMiB;
            return ControlAs(user, IOCTL_TV_RESIZE_VOLUME, Bytes(TvResizeRequest{volume, size}), 12);
        },
        &replies);
    EXPECT_LE(Query(volume).Size, (ULONGLONG)memoryMiB * kMiB);
    Unmount(volume);
}

// A dynamic volume takes its memory as it is written: its writes stop at its owner's share,
// like its creations, and what it holds keeps the owner's other requests within the share.
TEST_F(ControlVolumeSizesTest, ADynamicVolumesWritesStopAtItsOwnersShare) {
    const ULONG memoryMiB = 16;
    SetOption(u"MaxMemoryPerUserMB", REG_DWORD, &memoryMiB, sizeof(memoryMiB));
    RestartEngine();
    EngineCaller user(4242, false);
    ControlReply made = ControlAs(user, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(64 * kMiB, kDynamic), 16);
    TvVolumeHandle volume = Read<TvCreateResult>(made.Output).Handle;
    ASSERT_NE(volume, 0u);
    std::vector<UCHAR> data(kMiB, 0x5A);
    ULONGLONG written = 0;
    while (written < 64 * kMiB && NT_SUCCESS(VolumeTransfer(volume, true, written, &data))) {
        written += kMiB;
    }
    EXPECT_EQ(written, 16 * kMiB);
    // What it holds it keeps writing; the owner's next full volume finds the share taken.
    EXPECT_EQ(VolumeTransfer(volume, true, 0, &data), STATUS_SUCCESS);
    ControlReply full =
        ControlAs(user, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(4 * kMiB, TV_MOUNT_MEMORY), 16);
    EXPECT_EQ(+Read<TvCreateResult>(full.Output).Status, STATUS_QUOTA_EXCEEDED);
    // Another user's share is that user's own.
    EngineCaller other(4243, false);
    full = ControlAs(other, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(4 * kMiB, TV_MOUNT_MEMORY), 16);
    ASSERT_EQ(+Read<TvCreateResult>(full.Output).Status, STATUS_SUCCESS);
    Unmount(Read<TvCreateResult>(full.Output).Handle);
    // Gone, the volume gives its memory back (once its store is freed, after the request).
    Unmount(volume);
    TvCreateResult again = OnceTheShareIsBack([&] {
        return ControlAs(user, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(16 * kMiB, TV_MOUNT_MEMORY), 16);
    });
    ASSERT_EQ(+again.Status, STATUS_SUCCESS);
    Unmount(again.Handle);
}

// A volume loaded into memory holds the image's size, whatever size the request named: past
// the user's share it is refused and nothing stays.
TEST_F(ControlVolumeSizesTest, ALoadedImageCountsInTheShareAtItsOwnSize) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "opening a file as another user needs a machine that runs as root";
    }
    const ULONG memoryMiB = 48;
    SetOption(u"MaxMemoryPerUserMB", REG_DWORD, &memoryMiB, sizeof(memoryMiB));
    RestartEngine();
    EngineCaller user(4242, false);
    auto load = [&](const std::string &name, ULONGLONG volumeSize) {
        std::string host = folder_ + "/" + name;
        std::ofstream(host, std::ios::binary).close();
        std::filesystem::resize_file(host, IMG_BLOCK_SIZE + volumeSize);
        TvImageHeader header = {};
        header.magic = IMG_MAGIC;
        header.version = IMG_VERSION;
        header.dataOffset = IMG_BLOCK_SIZE;
        header.volumeSize = volumeSize;
        std::fstream(host, std::ios::binary | std::ios::in | std::ios::out)
            .write(reinterpret_cast<const char *>(&header), sizeof(header));
        chmod(host.c_str(), 0666);
        ControlReply reply = ControlAs(user, IOCTL_TV_CREATE_MEMORY_VOLUME,
                                       MemoryVolumeRequest(kMiB, TV_MOUNT_MEMORY, 0, NtPath(host)), 16);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        return Read<TvCreateResult>(reply.Output);
    };
    EXPECT_EQ(+load("large.img", 64 * kMiB).Status, STATUS_QUOTA_EXCEEDED);
    TvCreateResult loaded = load("small.img", 32 * kMiB);
    ASSERT_EQ(+loaded.Status, STATUS_SUCCESS);
    // The share holds one such volume, not two.
    EXPECT_EQ(+load("second.img", 32 * kMiB).Status, STATUS_QUOTA_EXCEEDED);
    Unmount(loaded.Handle);
    TvCreateResult again = OnceTheShareIsBack([&] { return load("large.img", 40 * kMiB); });
    EXPECT_EQ(+again.Status, STATUS_SUCCESS) << "the share is free again";
}

} // namespace
