// The engine's mount-manager toolbox: requests and their answers, and the MountedDevices
// records deleted by name or by data.
#include "volume_fixture.h"

#include "disks/mount_requests.h"
#include "mounted_devices_records.h"

#include <cstring>
#include <optional>
#include <string>

namespace {

using Bytes = std::vector<UCHAR>;

// These tests call the mount-request and record functions directly and check the status each
// returns and what it leaves in the answers and MountedDevices values. KnownVolume builds the
// starting point for the larger-answer test: it gives a volume a unique id made of its letter's
// byte, announces its arrival and then creates the letter's point. OnStop takes all points of the
// volumes back by device name before the base fixture stops, while those device names can still be
// used. The record tests need no volume and work on values they write themselves.
class MountRequestsTest : public VolumeTest {
protected:
    // A volume the mount manager knows, with the letter when one is given.
    TvVolume *KnownVolume(WCHAR letter) {
        TvVolume *volume = MakeVolume();
        if (volume == nullptr) {
            return nullptr;
        }
        // The id must be in place before the arrival is announced. memset uses the low byte of the
        // letter, so 'E' gives an id of 0x45 bytes and letter 0 an id of zeros; two volumes made
        // with the same letter would share one id.
        memset(volume->uniqueId, letter, sizeof(volume->uniqueId));
        EXPECT_EQ(DiskMountMgrNotifyArrival(volume->deviceName), STATUS_SUCCESS);
        // Letter 0 leaves the volume announced but without a drive-letter point, the case in which
        // a letter query must answer 0.
        if (letter != 0) {
            EXPECT_EQ(DiskMountMgrCreatePoint(volume->deviceName, letter), STATUS_SUCCESS);
        }
        return volume;
    }
    void OnStop() override {
        for (TvVolume *volume : volumes_) {
            DiskMountMgrPointRequest(IOCTL_MOUNTMGR_DELETE_POINTS, nullptr, volume->deviceName, nullptr, 0, nullptr);
        }
        VolumeTest::OnStop();
    }
};

TEST_F(MountRequestsTest, RequestsWithoutWhatTheyNeedAreRefused) {
    UCHAR id[DISK_UNIQUE_ID_BYTES] = {};
    UNICODE_STRING name = View(u"\\Device\\Nothing");
    UNICODE_STRING empty = {0, 0, nullptr};
    // The calls run while the array is being filled, in the order listed, and the loop below only
    // compares the kept statuses. Most rows hand over otherwise usable arguments and spoil one, as
    // in "length without id", where a good device name comes with 64 bytes of a null id.
    struct Case {
        const char *name;
        NTSTATUS status;
    } cases[] = {
        {"point of nothing",
         DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, nullptr, nullptr, 0, nullptr)},
        {"id without length", DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, nullptr, id, 0, nullptr)},
        {"length without id",
         DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, &name, nullptr, 64, nullptr)},
        {"empty name", DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, &empty, nullptr, nullptr, 0, nullptr)},
        {"create without device", DiskMountMgrCreatePoint(nullptr, u'F')},
        {"create with a digit", DiskMountMgrCreatePoint(&name, u'1')},
        {"arrival without device", DiskMountMgrNotifyArrival(&empty)},
        {"record without id", DiskSetMountedDeviceValue(&name, nullptr)},
        {"forget without id", DiskForgetUniqueId(nullptr, 64)},
        {"forget an empty id", DiskForgetUniqueId(id, 0)},
        {"delete without name", DiskDeleteMountedDeviceValue(nullptr)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, STATUS_INVALID_PARAMETER) << c.name;
    }
    // Starting from '?' proves that the query itself wrote the 0, since a letter left untouched
    // would fail the check.
    WCHAR letter = u'?';
    EXPECT_EQ(DiskMountMgrQueryLetter(&name, &letter), STATUS_SUCCESS);
    EXPECT_EQ(letter, 0) << "an unknown device has no letter";
}

TEST_F(MountRequestsTest, AnAnswerLargerThanTheFirstBufferComesWhole) {
    TvVolume *volumes[] = {KnownVolume(u'E'), KnownVolume(u'F'), KnownVolume(0)};
    // Stops here if a volume could not be made, because the lines below dereference all three.
    ASSERT_TRUE(volumes[0] && volumes[1] && volumes[2]);
    UCHAR id[DISK_UNIQUE_ID_BYTES];
    // The same bytes KnownVolume gave the second volume, 0x46 throughout, so the device name and
    // the id in the query both select that volume.
    memset(id, u'F', sizeof(id));
    PMOUNTMGR_MOUNT_POINTS answer = nullptr;
    ASSERT_EQ(
        DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, volumes[1]->deviceName, id, sizeof(id), &answer),
        STATUS_SUCCESS);
    ASSERT_EQ(DiskMountMgrPointCount(answer), 1u);
    UNICODE_STRING link;
    ASSERT_TRUE(DiskMountMgrPointLink(answer, 0, &link));
    // Length counts bytes, so the 14 characters of the expected link arrive as 28 and are halved.
    EXPECT_EQ(std::u16string(link.Buffer, link.Length / 2), u"\\DosDevices\\F:");
    const UCHAR *answerId = nullptr;
    USHORT length = 0;
    ASSERT_TRUE(DiskMountMgrPointUniqueId(answer, 0, &answerId, &length));
    EXPECT_EQ(length, sizeof(id));
    EXPECT_EQ(memcmp(answerId, id, sizeof(id)), 0);
    // With one point in the answer the valid index is 0, and index 1 must be refused instead of
    // read past the end.
    EXPECT_FALSE(DiskMountMgrPointLink(answer, 1, &link)) << "no second point";
    // The caller owns the answer, so it is freed only after the last check that uses it.
    PxFree(answer);

    WCHAR letters[3];
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(DiskMountMgrQueryLetter(volumes[i]->deviceName, &letters[i]), STATUS_SUCCESS);
    }
    EXPECT_EQ(letters[0], u'E');
    EXPECT_EQ(letters[1], u'F');
    EXPECT_EQ(letters[2], 0);
}

TEST_F(MountRequestsTest, ForgettingAnIdDeletesOnlyRecordsThatAreExactlyIt) {
    Bytes id(DISK_UNIQUE_ID_BYTES, 0x42);
    // The same id with one zero byte added, which catches a comparison that looks only at the
    // first DISK_UNIQUE_ID_BYTES bytes.
    Bytes longer = id;
    longer.push_back(0);
    WriteMountedDevice(u"\\DosDevices\\K:", REG_BINARY, id);
    WriteMountedDevice(u"\\??\\Volume{k}", REG_BINARY, id);
    WriteMountedDevice(u"\\DosDevices\\L:", REG_BINARY, longer);
    // Data equal to the id but under another value type, so the type must match as well as the
    // bytes.
    WriteMountedDevice(u"\\DosDevices\\M:", REG_SZ, id);
    ASSERT_EQ(DiskForgetUniqueId(id.data(), (ULONG)id.size()), STATUS_SUCCESS);
    EXPECT_FALSE(ReadMountedDevice(u"\\DosDevices\\K:"));
    EXPECT_FALSE(ReadMountedDevice(u"\\??\\Volume{k}"));
    EXPECT_EQ(ReadMountedDevice(u"\\DosDevices\\L:"), longer);
    EXPECT_EQ(ReadMountedDevice(u"\\DosDevices\\M:"), id);
}

TEST_F(MountRequestsTest, RecordsAreWrittenReadAndDeletedByName) {
    Bytes id(DISK_UNIQUE_ID_BYTES, 0x17);
    UNICODE_STRING name = View(u"\\DosDevices\\J:");
    // No length is passed; the comparison with the whole id below shows that DISK_UNIQUE_ID_BYTES
    // bytes were stored.
    ASSERT_EQ(DiskSetMountedDeviceValue(&name, id.data()), STATUS_SUCCESS);
    ULONG type = 0, length = 0;
    PVOID data = nullptr;
    ASSERT_EQ(DiskQueryMountedDeviceValue(&name, &type, &data, &length), STATUS_SUCCESS);
    EXPECT_EQ(type, (ULONG)REG_BINARY);
    EXPECT_EQ(Bytes((PUCHAR)data, (PUCHAR)data + length), id);
    PxFree(data);
    ASSERT_EQ(DiskDeleteMountedDeviceValue(&name), STATUS_SUCCESS);
    EXPECT_FALSE(ReadMountedDevice(u"\\DosDevices\\J:"));
    // Deleting an absent record counts as success, while querying it reports that the name was not
    // found.
    EXPECT_EQ(DiskDeleteMountedDeviceValue(&name), STATUS_SUCCESS) << "already gone";
    EXPECT_EQ(DiskQueryMountedDeviceValue(&name, &type, &data, &length), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
