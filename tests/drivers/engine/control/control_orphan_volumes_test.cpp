// A volume made by a client process and its first letter are one step for everyone else:
// until the creator gives the letter only the creator lists the volume and no client hears
// of its creation, and a creator that went before that (its connection closed, or its
// registered client threads all gone) leaves no volume behind.
#include "engine_driver_fixture.h"

#include "client_events_fixture.h"
#include "volume/volume_handles.h"
#include "wait_for.h"

#include <algorithm>

namespace {

class ControlOrphanVolumesTest : public EngineDriverTest {
protected:
    static TvVolumeHandle CreateAs(EngineCaller &caller) {
        ControlReply reply =
            ControlAs(caller, IOCTL_TV_CREATE_MEMORY_VOLUME, MemoryVolumeRequest(8 * kMiB, 0x8 | 0x800), 16);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        auto result = Read<TvCreateResult>(reply.Output);
        EXPECT_EQ(+result.Status, STATUS_SUCCESS);
        return result.Handle;
    }
    static NTSTATUS LinkAs(EngineCaller &caller, TvVolumeHandle volume, WCHAR letter) {
        TvLinkRequest link = {};
        link.DriveLetter = letter;
        link.Operation = TV_LINK_CREATE;
        link.Handle = volume;
        link.PartitionSelector = TV_ALL_PARTITIONS;
        return ControlAs(caller, IOCTL_TV_SET_LINK, Bytes(link)).Status;
    }
    static std::vector<TvVolumeHandle> ListAs(EngineCaller &caller) {
        ControlReply size = ControlAs(caller, IOCTL_TV_ENUM_VOLUMES);
        std::vector<TvVolumeHandle> handles(size.Information / 8);
        if (!handles.empty()) {
            ControlReply list = ControlAs(caller, IOCTL_TV_ENUM_VOLUMES, {}, (ULONG)size.Information);
            std::memcpy(handles.data(), list.Output.data(), list.Information);
        }
        return handles;
    }
    static bool Lists(const std::vector<TvVolumeHandle> &list, TvVolumeHandle volume) {
        return std::find(list.begin(), list.end(), volume) != list.end();
    }
};

TEST_F(ControlOrphanVolumesTest, ACreatorThatGoesBeforeTheLetterLeavesNoVolume) {
    enum class Leaves { ThreadEnds, Unregisters, ProcessEnds, Stays };
    struct Case {
        const char *name;
        bool registered;
        bool letter;
        Leaves leaves;
        bool removed;
    } cases[] = {
        {"its client thread ends before the letter", true, false, Leaves::ThreadEnds, true},
        {"it unregisters before the letter", true, false, Leaves::Unregisters, true},
        {"it gave the letter, then its thread ends", true, true, Leaves::ThreadEnds, false},
        {"it never registered a client and its connection stays", false, false, Leaves::Stays, false},
        {"it never registered a client and its connection closes", false, false, Leaves::ProcessEnds, true},
        {"it gave the letter, then its connection closes", false, true, Leaves::ProcessEnds, false},
    };
    WCHAR letter = u'M';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EngineCaller creator(1000, false);
        std::optional<ClientThread> client;
        if (c.registered) {
            client.emplace(creator.Process, c.leaves == Leaves::Unregisters);
            ASSERT_EQ(client->status, STATUS_SUCCESS);
        }
        TvVolumeHandle volume = CreateAs(creator);
        ASSERT_NE(volume, 0u);
        if (c.letter) {
            ASSERT_EQ(LinkAs(creator, volume, letter++), STATUS_SUCCESS);
        }
        if (client) {
            client->Finish();
        }
        if (c.leaves == Leaves::ProcessEnds) {
            tvnt::EndUserProcess(creator.Process);
        }
        // The monitor looks every 100 ms of the machine's clock.
        bool gone =
            WaitFor([&] { return Control(IOCTL_TV_QUERY_VOLUME, Bytes(volume), 144).Status == STATUS_INVALID_HANDLE; },
                    c.removed ? 5000 : 300);
        EXPECT_EQ(gone, c.removed);
        if (!gone) {
            // Without its letter it is still only its creator's to see.
            EXPECT_EQ(Lists(ListVolumes(), volume), c.letter);
            EXPECT_TRUE(Lists(ListAs(creator), volume));
            Unmount(volume);
        }
    }
}

TEST_F(ControlOrphanVolumesTest, OthersSeeTheVolumeOnlyWithItsLetter) {
    EngineCaller creator(1000, false);
    EngineCaller other(1001, false);
    ClientThread client(creator.Process);
    ClientThread watcher(other.Process);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    ASSERT_EQ(watcher.status, STATUS_SUCCESS);
    TvVolumeHandle volume = CreateAs(creator);
    ASSERT_NE(volume, 0u);

    EXPECT_TRUE(Lists(ListAs(creator), volume));
    EXPECT_FALSE(Lists(ListAs(other), volume));
    EXPECT_FALSE(Lists(ListVolumes(), volume)) << "the kernel's own enumeration waits too";
    EXPECT_FALSE(WaitFor([&] { return gReceived.Has(volume, TV_EVENT_CREATED); }, 200));
    ASSERT_EQ(LinkAs(creator, volume, u'N'), STATUS_SUCCESS);
    EXPECT_TRUE(Lists(ListAs(other), volume));
    EXPECT_TRUE(Lists(ListVolumes(), volume));
    // Both clients hear of the creation once, each before the letter: however the two
    // threads interleave, no letter event comes before a creation event of its own.
    auto codes = [&] {
        std::lock_guard<std::mutex> hold(gReceived.lock);
        std::vector<ULONG> seen;
        for (auto &[handle, code] : gReceived.events) {
            if (handle == volume) {
                seen.push_back(code);
            }
        }
        return seen;
    };
    EXPECT_TRUE(WaitFor([&] { return codes().size() >= 4; }));
    std::vector<ULONG> seen = codes();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), (ULONG)TV_EVENT_CREATED), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), (ULONG)TV_EVENT_LINKS_CHANGED), 2);
    long created = 0;
    for (ULONG code : seen) {
        created += code == TV_EVENT_CREATED ? 1 : code == TV_EVENT_LINKS_CHANGED ? -1 : 0;
        EXPECT_GE(created, 0) << "a letter event before its client heard of the creation";
    }
    client.Finish();
    watcher.Finish();
}

// A kernel-made volume (the start-up's, a driver's) waits for nobody: it is listed and
// announced at once.
TEST_F(ControlOrphanVolumesTest, AKernelVolumeIsListedAndAnnouncedAtOnce) {
    EngineCaller other(1001, false);
    ClientThread watcher(other.Process);
    ASSERT_EQ(watcher.status, STATUS_SUCCESS);
    TvVolumeHandle volume = CreateVolume();
    ASSERT_NE(volume, 0u);
    EXPECT_TRUE(Lists(ListAs(other), volume));
    EXPECT_TRUE(WaitFor([&] { return gReceived.Has(volume, TV_EVENT_CREATED); }));
    watcher.Finish();
}

} // namespace
