// Creating, querying and deleting mount points: drive-letter links with their records, one
// letter per volume, answers that do not fit, and the database-only delete.
#include "mount_manager_fixture.h"

namespace {

class MountPointsTest : public MountManagerTest {
protected:
    void SetUp() override {
        MountManagerTest::SetUp();
        ASSERT_NE(MakeVolume(VolumeA, Id(1)), nullptr);
        ASSERT_NE(MakeVolume(VolumeB, Id(2)), nullptr);
        ASSERT_EQ(Arrive(VolumeA), STATUS_SUCCESS);
        ASSERT_EQ(Arrive(VolumeB), STATUS_SUCCESS);
    }
};

TEST_F(MountPointsTest, CreatePointMakesTheLinkAndTheRecord) {
    // The lower-case letter is folded: both the link and the record come out as F:.
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\f:", VolumeA), STATUS_SUCCESS);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\F:"), VolumeA);
    EXPECT_EQ(GetRecord(u"\\DosDevices\\F:"), Id(1));
    EXPECT_EQ(Query(u"\\??\\F:", {}, u""), (std::vector<Point>{{u"\\DosDevices\\F:", Id(1), VolumeA}}));
}

TEST_F(MountPointsTest, CreatePointRefusals) {
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\F:", VolumeA), STATUS_SUCCESS);
    Bytes shortInput = CreateInput(u"\\DosDevices\\G:", VolumeB);
    // Cutting two bytes drops the last UTF-16 unit, so the lengths in the header reach past the
    // end of the input.
    shortInput.resize(shortInput.size() - 2);
    Bytes oddLink = CreateInput(u"\\DosDevices\\G:", VolumeB);
    // Byte 2 is the low byte of the link name's length. The name has 14 characters, 28 bytes, so
    // 27 stays inside the input and is wrong just for splitting a character.
    oddLink[2] = 27;
    struct Case {
        const char *name;
        Bytes input;
        NTSTATUS status;
    } cases[] = {
        {"second letter of a volume", CreateInput(u"\\DosDevices\\G:", VolumeA), STATUS_INVALID_PARAMETER},
        {"letter taken", CreateInput(u"\\DosDevices\\F:", VolumeB), STATUS_OBJECT_NAME_COLLISION},
        {"volume that never arrived", CreateInput(u"\\DosDevices\\G:", u"\\Device\\Stranger"),
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"not a drive letter", CreateInput(u"\\DosDevices\\GH:", VolumeB), STATUS_INVALID_PARAMETER},
        {"digit", CreateInput(u"\\DosDevices\\1:", VolumeB), STATUS_INVALID_PARAMETER},
        {"names past the input", shortInput, STATUS_INVALID_PARAMETER},
        {"odd link length", oddLink, STATUS_INVALID_PARAMETER},
        {"header only", Bytes(4), STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, c.input), c.status) << c.name;
    // The refusals must leave nothing behind: F: still belongs to VolumeA, and G:, named in most
    // of the cases, has neither link nor record.
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\F:"), VolumeA);
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\G:"));
    EXPECT_FALSE(GetRecord(u"\\DosDevices\\G:"));
    EXPECT_EQ(GetRecord(u"\\DosDevices\\F:"), Id(1));
}

TEST_F(MountPointsTest, QueriesSelectByEveryPartGiven) {
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\F:", VolumeA), STATUS_SUCCESS);
    Point f{u"\\DosDevices\\F:", Id(1), VolumeA};
    Point b{u"", Id(2), VolumeB};
    // An input with no part given matches every point, and VolumeB is listed although it has no
    // letter.
    EXPECT_EQ(Query(u"", {}, u""), (std::vector<Point>{f, b}));
    EXPECT_EQ(Query(u"", Id(2), u""), (std::vector<Point>{b}));
    EXPECT_EQ(Query(u"\\DosDevices\\F:", Id(1), VolumeA), (std::vector<Point>{f}));
    std::vector<Point> points;
    // The parts are combined, not alternatives: F: exists and Id(2) exists, but no single point
    // has both, so nothing is found.
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_QUERY_POINTS, PointInput(u"\\DosDevices\\F:", Id(2), u""), &points),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_QUERY_POINTS, PointInput(u"", {}, u"\\Device\\Stranger"), &points),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(MountPointsTest, AnAnswerThatDoesNotFitTellsItsSizeAndChangesNothing) {
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\F:", VolumeA), STATUS_SUCCESS);
    Bytes input = PointInput(u"\\DosDevices\\F:", {}, VolumeA);
    for (ULONG code :
         {IOCTL_MOUNTMGR_QUERY_POINTS, IOCTL_MOUNTMGR_DELETE_POINTS, IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY}) {
        // Room for the fixed structure, but not for the names and id that follow it.
        Bytes answer(sizeof(MOUNTMGR_MOUNT_POINTS));
        ULONG_PTR information = 0;
        EXPECT_EQ(Send(code, input, &answer, &information), STATUS_BUFFER_OVERFLOW) << std::hex << code;
        MOUNTMGR_MOUNT_POINTS head;
        // The first eight bytes are the Size and NumberOfMountPoints fields, which are filled in
        // even when the points themselves do not fit.
        std::memcpy(&head, answer.data(), 8);
        EXPECT_EQ(head.NumberOfMountPoints, 1u);
        EXPECT_GT(head.Size, sizeof(MOUNTMGR_MOUNT_POINTS));
        EXPECT_EQ(information, sizeof(MOUNTMGR_MOUNT_POINTS));
        Bytes exact(head.Size);
        // Just the query is repeated with the size it was told. A delete with enough room would go
        // through and spoil the checks after the loop.
        if (code == IOCTL_MOUNTMGR_QUERY_POINTS) {
            EXPECT_EQ(Send(code, input, &exact), STATUS_SUCCESS);
        }
        // Less than the fixed structure is a bad parameter, not an overflow, although the two
        // leading counts would fit in 16 bytes.
        Bytes tooSmall(16);
        EXPECT_EQ(Send(code, input, &tooSmall), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\F:"), VolumeA);
    EXPECT_EQ(GetRecord(u"\\DosDevices\\F:"), Id(1));
}

TEST_F(MountPointsTest, DeletePointsTakesTheLinkAndTheRecord) {
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\F:", VolumeA), STATUS_SUCCESS);
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\G:", VolumeB), STATUS_SUCCESS);
    std::vector<Point> deleted;
    ASSERT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS, PointInput(u"\\DosDevices\\F:", Id(1), VolumeA), &deleted),
              STATUS_SUCCESS);
    EXPECT_EQ(deleted, (std::vector<Point>{{u"\\DosDevices\\F:", Id(1), VolumeA}}));
    EXPECT_FALSE(LinkTarget(u"\\GLOBAL??\\F:"));
    EXPECT_FALSE(GetRecord(u"\\DosDevices\\F:"));
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\G:"), VolumeB);
    // The volume outlives its letter: it is still found by device name, now with an empty link
    // name.
    EXPECT_EQ(Query(u"", {}, VolumeA), (std::vector<Point>{{u"", Id(1), VolumeA}}));

    // Deleting the same point again finds nothing, so a repeat is an error and not a silent
    // success.
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS, PointInput(u"\\DosDevices\\F:", {}, u""), &deleted),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS, PointInput(u"", {}, VolumeA), &deleted),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "a volume without letters has no point to delete";
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS, PointInput(u"", {}, u""), &deleted), STATUS_INVALID_PARAMETER)
        << "never every point at once";
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\G:"), VolumeB);
}

TEST_F(MountPointsTest, DatabaseOnlyDeleteLeavesTheLinks) {
    ASSERT_EQ(CreatePoint(u"\\DosDevices\\F:", VolumeA), STATUS_SUCCESS);
    // These records are written straight to the database, without links. K: and Volume{1} share
    // Id(1) with F:, which makes the three matches expected below, while L: has another id.
    SetRecord(u"\\DosDevices\\K:", Id(1));
    SetRecord(u"\\??\\Volume{1}", Id(1));
    SetRecord(u"\\DosDevices\\L:", Id(3));
    // The same id with one zero byte more. It must survive the delete, so ids are compared over
    // their whole length and not as prefixes.
    Bytes longer = Id(1);
    longer.push_back(0);
    SetRecord(u"\\DosDevices\\M:", longer);
    std::vector<Point> deleted;
    ASSERT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY, PointInput(u"", Id(1), u""), &deleted), STATUS_SUCCESS);
    EXPECT_EQ(deleted.size(), 3u);
    for (const char16_t *gone : {u"\\DosDevices\\F:", u"\\DosDevices\\K:", u"\\??\\Volume{1}"})
        EXPECT_FALSE(GetRecord(gone));
    EXPECT_EQ(GetRecord(u"\\DosDevices\\L:"), Id(3));
    EXPECT_EQ(GetRecord(u"\\DosDevices\\M:"), longer);
    EXPECT_EQ(LinkTarget(u"\\GLOBAL??\\F:"), VolumeA) << "links stay";

    EXPECT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY, PointInput(u"\\??\\L:", {}, u""), &deleted), STATUS_SUCCESS);
    EXPECT_EQ(deleted, (std::vector<Point>{{u"\\DosDevices\\L:", Id(3), u""}}));
    EXPECT_EQ(Points(IOCTL_MOUNTMGR_DELETE_POINTS_DBONLY, PointInput(u"", Id(9), u""), &deleted),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(MountPointsTest, MalformedPointInputsAreRefused) {
    Bytes outside = PointInput(u"\\DosDevices\\F:", {}, u"");
    outside.resize(outside.size() - 1);
    Bytes oddDevice = PointInput(u"", {}, VolumeA);
    // Byte 20 is the low byte of the device name's length; five bytes cannot hold whole UTF-16
    // characters.
    oddDevice[20] = 5;
    Bytes idOutside = PointInput(u"", Id(1), u"");
    // Byte 12 is the low byte of the id's length, which now runs past the input.
    idOutside[12] = 200;
    // Bytes(23) is one byte short of the 24-byte fixed header.
    for (const Bytes &input : {Bytes(23), outside, oddDevice, idOutside}) {
        // The answer has ample room, so a refusal can come just from the input.
        Bytes answer(4096);
        EXPECT_EQ(Send(IOCTL_MOUNTMGR_QUERY_POINTS, input, &answer), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Send(IOCTL_MOUNTMGR_DELETE_POINTS, input, &answer), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(Send(0x6D0FFC, Bytes(24)), STATUS_INVALID_DEVICE_REQUEST) << "unknown code";
}

} // namespace
