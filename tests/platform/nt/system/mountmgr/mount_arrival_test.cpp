// Volumes arrive at the mount manager: it asks them for their unique id, gives them the
// letter recorded for that id, and forgets them (and their links) when their device goes.
#include "mount_manager_fixture.h"

namespace {

using MountArrivalTest = MountManagerTest;

// The record is written before the arrival because the arrival is what turns it into a link. The
// letter R: belongs to an id that no device reports, so it must get no link.
TEST_F(MountArrivalTest, ArrivalGivesTheLetterRecordedForTheUniqueId) {
    ASSERT_NE(MakeVolume(VolumeA, Id(1)), nullptr);
    SetRecord(u"\\DosDevices\\Q:", Id(1));
    SetRecord(u"\\DosDevices\\R:", Id(2)); // another volume's
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\Q:"), VolumeA);
    EXPECT_EQ(LinkTarget(u"\\DosDevices\\Q:"), VolumeA) << "\\DosDevices is \\??";
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\R:"));
    EXPECT_EQ(Query(u"", {}, VolumeA), (std::vector<Point>{{u"\\DosDevices\\Q:", Id(1), VolumeA}}));
}

TEST_F(MountArrivalTest, AVolumeWithoutLetterStillAnswersWithItsUniqueId) {
    // The 200-byte id needs 202 bytes with its length prefix. When the buffer is smaller, the test
    // driver returns just the length, so the whole id is learned only by asking again with enough
    // room.
    ASSERT_NE(MakeVolume(VolumeA, Id(1, 200)), nullptr); // longer than the manager's first question
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(Query(u"", {}, VolumeA), (std::vector<Point>{{u"", Id(1, 200), VolumeA}}));
    // The same point must be found by id alone; its link name is empty because no letter is
    // recorded.
    EXPECT_EQ(Query(u"", Id(1, 200), u""), (std::vector<Point>{{u"", Id(1, 200), VolumeA}}));
}

// Two letters are recorded for one id, and P: is already a link to something else. That link must
// keep its target, and the volume must still get Q:.
TEST_F(MountArrivalTest, ARecordedLetterHeldByAnotherLinkIsPassedOver) {
    ASSERT_NE(MakeVolume(VolumeA, Id(1)), nullptr);
    SetRecord(u"\\DosDevices\\Q:", Id(1));
    SetRecord(u"\\DosDevices\\P:", Id(1));
    ASSERT_EQ(MakeLink(u"\\GLOBAL??\\P:", u"\\Device\\Elsewhere"), STATUS_SUCCESS);
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\P:"), u"\\Device\\Elsewhere");
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\Q:"), VolumeA);
    // The test made this link itself, so it also removes it.
    DeleteLink(u"\\GLOBAL??\\P:");
}

// The device stays the same and only the id it reports changes. Id(7) must replace Id(1), so the
// final query expects a single point and not one for each arrival.
TEST_F(MountArrivalTest, ComingAgainUnderANewIdTakesTheNewIdsLetter) {
    PDEVICE_OBJECT device = MakeVolume(VolumeA, Id(1));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\S:"));
    VolumeIds()[device] = Id(7);
    SetRecord(u"\\DosDevices\\S:", Id(7));
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\S:"), VolumeA);
    EXPECT_EQ(Query(u"", {}, VolumeA), (std::vector<Point>{{u"\\DosDevices\\S:", Id(7), VolumeA}}));
}

TEST_F(MountArrivalTest, ArrivalsThatCannotBeTakenAreRefused) {
    ASSERT_NE(MakeVolume(VolumeA, std::nullopt), nullptr);
    ASSERT_NE(MakeVolume(VolumeB, Bytes{}), nullptr);
    // The malformed inputs each break one rule of the length-prefixed name: 0x40 announces 64
    // bytes where 2 follow, 3 is not a whole number of two-byte characters, 0 names nothing, and a
    // single byte cannot hold the length.
    struct Case {
        const char *name;
        Bytes input;
        NTSTATUS status;
    } cases[] = {
        {"no answer to the id query", TargetInput(VolumeA), STATUS_INVALID_DEVICE_REQUEST},
        {"an empty id", TargetInput(VolumeB), STATUS_INVALID_DEVICE_STATE},
        {"no such device", TargetInput(u"\\Device\\Nothing"), STATUS_OBJECT_NAME_NOT_FOUND},
        {"name longer than the input", Bytes{0x40, 0, u'\\', 0}, STATUS_INVALID_PARAMETER},
        {"odd name length", Bytes{3, 0, u'\\', 0, 'x'}, STATUS_INVALID_PARAMETER},
        {"empty name", Bytes{0, 0}, STATUS_INVALID_PARAMETER},
        {"no length", Bytes{1}, STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Send(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, c.input), c.status) << c.name;
    // With all three parts empty the query matches every point, so an empty list shows that no
    // refused arrival left an entry.
    EXPECT_EQ(Query(u"", {}, u""), std::vector<Point>{}) << "nothing was learned";
}

// The record outlives the device, and that is what lets a new device with the same id get Q: again
// in the second half.
TEST_F(MountArrivalTest, AVolumeWhoseDeviceWentIsForgottenWithItsLinkButNotItsRecord) {
    PDEVICE_OBJECT device = MakeVolume(VolumeA, Id(1));
    ASSERT_NE(device, nullptr);
    SetRecord(u"\\DosDevices\\Q:", Id(1));
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    ASSERT_EQ(LinkTarget(u"\\GLOBAL??\\Q:"), VolumeA);
    DeleteVolume(device);
    EXPECT_EQ(Query(u"", {}, u""), std::vector<Point>{});
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\Q:"));
    EXPECT_EQ(GetRecord(u"\\DosDevices\\Q:"), Id(1));

    ASSERT_NE(MakeVolume(VolumeA, Id(1)), nullptr);
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\Q:"), VolumeA) << "back with its letter";
}

// Stopping removes the link but keeps the record. The volume's device still exists after the
// restart, yet the query finds nothing until it arrives again.
TEST_F(MountArrivalTest, StoppingTheManagerTakesItsLinksAway) {
    ASSERT_NE(MakeVolume(VolumeA, Id(1)), nullptr);
    SetRecord(u"\\DosDevices\\Q:", Id(1));
    ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
    tvnt::MountManagerStop();
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\Q:"));
    EXPECT_EQ(GetRecord(u"\\DosDevices\\Q:"), Id(1));
    // Arrive opens the manager's device for each request, so this status comes from the failed
    // open and no request is sent.
    EXPECT_EQ(Arrive(VolumeA), STATUS_OBJECT_NAME_NOT_FOUND) << "no manager";
    ASSERT_EQ(tvnt::MountManagerStart(), STATUS_SUCCESS);
    EXPECT_EQ(Query(u"", {}, u""), std::vector<Point>{}) << "a new start knows nothing yet";
}

} // namespace
