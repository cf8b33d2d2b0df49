// The engine-owned device: its control-code answers at each buffer boundary (sent as IRPs
// through the volume thread), open admission per logon session, PnP, shutdown and sleep.
#include "volume_fixture.h"

#include "image/backend.h"
#include <nt/ntdddisk.h>

#include <string.h>

namespace {

// 8 MiB, 8388608 bytes. Tests that call MakeVolume() without a size still compare the reported
// length with this value, so the fixture's default size has to stay equal to it.
constexpr ULONGLONG kVolumeSize = 8ull << 20;

// One request and its expected answer. Both status and information are checked, so a failing row
// must also name the byte count reported with the failure.
struct ControlCase {
    const char *name;
    ULONG code;
    ULONG input;  // bytes of a zeroed input
    ULONG output; // bytes of output
    NTSTATUS status;
    ULONG_PTR information;
};

class VolumeDeviceTest : public VolumeTest {};

// Input that names a storage property.
std::vector<UCHAR> PropertyQuery(ULONG id, ULONG length) {
    // Bytes past the id stay zero, so the query type that follows it reads as the standard query.
    std::vector<UCHAR> input(length, 0);
    // The id is copied only when all four bytes fit; a shorter length gives plain zeros instead of
    // a write past the vector.
    if (length >= 4) {
        memcpy(input.data(), &id, 4);
    }
    return input;
}

// Sends each row through one open handle. Most answers with a fixed size appear twice, one byte
// below the size and exactly at it, which pins the boundary on both sides.
TEST_F(VolumeDeviceTest, ControlCodeTable) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // A UNICODE_STRING length counts bytes, not characters. The name answer is a 2-byte length
    // followed by the name, so nameLength + 2 is the smallest buffer that succeeds and nameLength
    // + 1 overflows.
    const ULONG nameLength = volume->deviceName->Length;
    // Too small a buffer has two outcomes. Without room for the fixed part the status is
    // STATUS_BUFFER_TOO_SMALL with 0 bytes. The unique id and device name answers return
    // STATUS_BUFFER_OVERFLOW with 2 bytes once their length field fits, so a caller can read the
    // needed length and ask again. The unique id reports 67 bytes: 2 of length, 64 of id and one
    // more, which is why 66 bytes of output still overflow.
    const ControlCase cases[] = {
        {"geometry short", IOCTL_DISK_GET_DRIVE_GEOMETRY, 0, 23, STATUS_BUFFER_TOO_SMALL, 0},
        {"geometry", IOCTL_DISK_GET_DRIVE_GEOMETRY, 0, 24, STATUS_SUCCESS, 24},
        {"media types", IOCTL_DISK_GET_MEDIA_TYPES, 0, 24, STATUS_SUCCESS, 24},
        {"storage media types short", IOCTL_STORAGE_GET_MEDIA_TYPES, 0, 23, STATUS_BUFFER_TOO_SMALL, 0},
        {"verify short", IOCTL_DISK_VERIFY, 15, 0, STATUS_INVALID_PARAMETER, 0},
        {"verify", IOCTL_DISK_VERIFY, 16, 0, STATUS_SUCCESS, 0},
        {"writable", IOCTL_DISK_IS_WRITABLE, 0, 0, STATUS_SUCCESS, 0},
        {"partition ex short", IOCTL_DISK_GET_PARTITION_INFO_EX, 0, 143, STATUS_BUFFER_TOO_SMALL, 0},
        {"partition ex", IOCTL_DISK_GET_PARTITION_INFO_EX, 0, 144, STATUS_SUCCESS, 144},
        {"set verify from kernel", IOCTL_DISK_INTERNAL_SET_VERIFY, 0, 0, STATUS_SUCCESS, 0},
        {"clear verify from kernel", IOCTL_DISK_INTERNAL_CLEAR_VERIFY, 0, 0, STATUS_SUCCESS, 0},
        {"partition short", IOCTL_DISK_GET_PARTITION_INFO, 0, 31, STATUS_BUFFER_TOO_SMALL, 0},
        {"partition", IOCTL_DISK_GET_PARTITION_INFO, 0, 32, STATUS_SUCCESS, 32},
        {"layout short", IOCTL_DISK_GET_DRIVE_LAYOUT, 0, 39, STATUS_BUFFER_TOO_SMALL, 0},
        {"layout", IOCTL_DISK_GET_DRIVE_LAYOUT, 0, 40, STATUS_SUCCESS, 40},
        {"length short", IOCTL_DISK_GET_LENGTH_INFO, 0, 7, STATUS_BUFFER_TOO_SMALL, 0},
        {"length", IOCTL_DISK_GET_LENGTH_INFO, 0, 8, STATUS_SUCCESS, 8},
        {"check verify no count", IOCTL_DISK_CHECK_VERIFY, 0, 3, STATUS_SUCCESS, 0},
        {"check verify", IOCTL_DISK_CHECK_VERIFY, 0, 4, STATUS_SUCCESS, 4},
        {"storage check verify", IOCTL_STORAGE_CHECK_VERIFY, 0, 4, STATUS_SUCCESS, 4},
        {"storage check verify2", IOCTL_STORAGE_CHECK_VERIFY2, 0, 0, STATUS_SUCCESS, 0},
        {"media removal", IOCTL_DISK_MEDIA_REMOVAL, 0, 0, STATUS_SUCCESS, 0},
        {"storage media removal", IOCTL_STORAGE_MEDIA_REMOVAL, 0, 0, STATUS_SUCCESS, 0},
        {"set partition no input", IOCTL_DISK_SET_PARTITION_INFO, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {"set partition", IOCTL_DISK_SET_PARTITION_INFO, 1, 0, STATUS_SUCCESS, 0},
        {"property short input", IOCTL_STORAGE_QUERY_PROPERTY, 11, 12, STATUS_INVALID_PARAMETER, 0},
        {"data set short", IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, 27, 0, STATUS_BUFFER_TOO_SMALL, 0},
        {"data set not trim", IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, 28, 0, STATUS_NOT_SUPPORTED, 0},
        {"unique id short", IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 0, 1, STATUS_BUFFER_TOO_SMALL, 0},
        {"unique id length only", IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 0, 4, STATUS_BUFFER_OVERFLOW, 2},
        {"unique id one short", IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 0, 66, STATUS_BUFFER_OVERFLOW, 2},
        {"unique id", IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 0, 68, STATUS_SUCCESS, 67},
        {"name short", IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 0, 1, STATUS_BUFFER_TOO_SMALL, 0},
        {"name length only", IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 0, nameLength + 1, STATUS_BUFFER_OVERFLOW, 2},
        {"name", IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 0, nameLength + 2, STATUS_SUCCESS, nameLength + 2},
        {"suggested link none", IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, 0, 100, STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {"stable guid", IOCTL_MOUNTDEV_QUERY_STABLE_GUID, 0, 16, STATUS_NOT_SUPPORTED, 0},
        {"link created", IOCTL_MOUNTDEV_LINK_CREATED, 0, 0, STATUS_SUCCESS, 0},
        {"link deleted", IOCTL_MOUNTDEV_LINK_DELETED, 0, 0, STATUS_SUCCESS, 0},
        {"extents short", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 0, 31, STATUS_INVALID_PARAMETER, 0},
        {"extents", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, 0, 32, STATUS_SUCCESS, 32},
        {"gpt short", IOCTL_VOLUME_GET_GPT_ATTRIBUTES, 0, 7, STATUS_BUFFER_TOO_SMALL, 0},
        {"gpt", IOCTL_VOLUME_GET_GPT_ATTRIBUTES, 0, 8, STATUS_SUCCESS, 8},
        {"online", IOCTL_VOLUME_ONLINE, 0, 0, STATUS_SUCCESS, 0},
        {"unknown", 0x70FF0, 0, 0, STATUS_INVALID_DEVICE_REQUEST, 0},
    };
    HANDLE file = nullptr;
    ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> input(c.input, 0);
        // Byte 4 is the low byte of the action field, after the 4-byte size. The length test keeps
        // the write inside the vector. The 27-byte row gets the action too, but must fail on its
        // length first.
        if (c.code == IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES && c.input >= 8) {
            input[4] = 2; // an action other than trim
        }
        // The extra byte keeps the vector non-empty, so data() points at real storage even in rows
        // with no output; the request is still told c.output.
        std::vector<UCHAR> output(c.output + 1, 0xCC);
        // No row expects 99: the fixed counts differ and nameLength + 2 is even. A count that was
        // never written therefore shows up as a mismatch.
        ULONG_PTR information = 99;
        EXPECT_EQ(Control(file, c.code, input.data(), c.input, output.data(), c.output, &information), c.status);
        EXPECT_EQ(information, c.information);
    }

    // Contents of a few answers.
    ULONG_PTR information = 0;
    DISK_GEOMETRY geometry = {};
    ASSERT_EQ(Control(file, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &information),
              STATUS_SUCCESS);
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    EXPECT_EQ(geometry.TracksPerCylinder, 255u);
    PARTITION_INFORMATION_EX partition = {};
    ASSERT_EQ(Control(file, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition, sizeof(partition), &information),
              STATUS_SUCCESS);
    // The partition is reported as starting one 512-byte sector in, while its length is the whole
    // volume size, not the size less that sector.
    EXPECT_EQ(partition.StartingOffset.QuadPart, 512);
    EXPECT_EQ(partition.PartitionLength.QuadPart, (LONGLONG)kVolumeSize);
    EXPECT_EQ(partition.PartitionNumber, 0xFFFFFFFFu);
    EXPECT_TRUE(partition.Mbr.RecognizedPartition);
    ULONGLONG length = 0;
    ASSERT_EQ(Control(file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 8, &information), STATUS_SUCCESS);
    EXPECT_EQ(length, kVolumeSize);
    UCHAR id[68] = {};
    // The id is changed while the handle is already open, so the answer has to come from the
    // volume's current field and not from a copy made at open time.
    memset(volume->uniqueId, 0x5A, sizeof(volume->uniqueId));
    ASSERT_EQ(Control(file, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, nullptr, 0, id, sizeof(id), &information), STATUS_SUCCESS);
    EXPECT_EQ(id[0], 64);
    EXPECT_EQ(id[2], 0x5A);
    // The id starts at offset 2 and is 64 bytes long, so index 2 is its first byte and 2 + 64 - 1
    // = 65 its last.
    EXPECT_EQ(id[65], 0x5A);
    std::vector<UCHAR> name(nameLength + 2);
    ASSERT_EQ(
        Control(file, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, nullptr, 0, name.data(), (ULONG)name.size(), &information),
        STATUS_SUCCESS);
    // The comparison skips the 2-byte length in front of the name and covers only nameLength
    // bytes; no terminator is expected.
    EXPECT_EQ(memcmp(name.data() + 2, volume->deviceName->Buffer, nameLength), 0);
    ZwClose(file);
}

// One storage property query. flagByte is the value expected from the discarding volume and is
// compared only when the query succeeds.
struct PropertyCase {
    const char *name;
    ULONG id;
    ULONG output;
    NTSTATUS status;
    ULONG_PTR information;
    UCHAR flagByte; // byte 8 of the answer
};

// Runs one table against two volumes that differ in their mount flags, to show which answers
// depend on discard and which do not.
TEST_F(VolumeDeviceTest, StoragePropertiesFollowDiscard) {
    TvVolume *plain = MakeVolume();
    TvVolume *discarding = MakeVolume(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_DISCARD, kVolumeSize);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(discarding, nullptr);
    const PropertyCase cases[] = {
        {"seek short", StorageDeviceSeekPenaltyProperty, 11, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"seek", StorageDeviceSeekPenaltyProperty, 12, STATUS_SUCCESS, 12, 0},
        {"trim short", StorageDeviceTrimProperty, 11, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"trim", StorageDeviceTrimProperty, 12, STATUS_SUCCESS, 12, 1},
        {"provisioning short", StorageDeviceLBProvisioningProperty, 39, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"provisioning", StorageDeviceLBProvisioningProperty, 40, STATUS_SUCCESS, 40, 0x20},
        {"attributes short", StorageDeviceAttributesProperty, 15, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"attributes", StorageDeviceAttributesProperty, 16, STATUS_SUCCESS, 16, 2},
        {"unknown", 99, 64, STATUS_NOT_IMPLEMENTED, 0, 0},
    };
    for (TvVolume *volume : {plain, discarding}) {
        HANDLE file = nullptr;
        ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
        for (const PropertyCase &c : cases) {
            SCOPED_TRACE(c.name);
            // 12 bytes is the size used for a well-formed query here; the control code table shows
            // that 11 bytes are refused.
            std::vector<UCHAR> input = PropertyQuery(c.id, 12);
            // The buffer is 64 bytes in every row, so reading output[8] stays in bounds whatever
            // c.output says. The 0xCC fill equals none of the expected flag bytes, so an answer
            // that leaves byte 8 unwritten fails.
            std::vector<UCHAR> output(64, 0xCC);
            ULONG_PTR information = 99;
            EXPECT_EQ(
                Control(file, IOCTL_STORAGE_QUERY_PROPERTY, input.data(), 12, output.data(), c.output, &information),
                c.status);
            EXPECT_EQ(information, c.information);
            if (c.status == STATUS_SUCCESS) {
                // Trim and provisioning answer their flags only for a discarding memory store.
                bool discardOnly = c.id == StorageDeviceTrimProperty || c.id == StorageDeviceLBProvisioningProperty;
                // For example, the trim row expects 0 from the plain volume and 1 from the
                // discarding one, while the attributes row expects 2 from both.
                EXPECT_EQ(output[8], volume == plain && discardOnly ? 0 : c.flagByte);
            }
        }
        ZwClose(file);
    }
}

TEST_F(VolumeDeviceTest, TrimDiscardsTheRangesGiven) {
    TvVolume *volume = MakeVolume(TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC | TV_MOUNT_DISCARD, kVolumeSize);
    ASSERT_NE(volume, nullptr);
    std::vector<UCHAR> data(1 << 20, 0x77);
    // The pattern goes straight into the backing store and is read back later through the device,
    // so the device's write path plays no part in the result.
    ASSERT_EQ(StoreWriteBuffer(volume->backend->store, data.data(), 0, (ULONG)data.size()), STATUS_SUCCESS);
    // Head (28 bytes, padded to 32), then a ranges length of 40: two ranges and 8 bytes more.
    std::vector<UCHAR> input(32 + 40, 0);
    // The last two fields are the offset and length of the ranges: 32 + 40 = 72, exactly the input
    // size. The ranges start at 32 and not 28 because they hold 64-bit values, which need 8-byte
    // alignment.
    DEVICE_MANAGE_DATA_SET_ATTRIBUTES head = {28, DeviceDsmAction_Trim, 0, 0, 0, 32, 40};
    memcpy(input.data(), &head, sizeof(head));
    // Each range is an offset and a length, 16 bytes together. 40 / 16 gives two whole ranges,
    // 4096 bytes at 0 and 8192 bytes at 65536, with 8 bytes left over.
    ULONGLONG ranges[5] = {0, 4096, 65536, 8192, 0};
    ranges[4] = 0xFFFFFFFF; // the spare bytes are no range
    memcpy(input.data() + 32, ranges, 40);
    HANDLE file = nullptr;
    ASSERT_EQ(Open(volume, &file), STATUS_SUCCESS);
    ULONG_PTR information = 99;
    ASSERT_EQ(Control(file, IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, input.data(), (ULONG)input.size(), nullptr, 0,
                      &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, 0u);
    std::vector<UCHAR> back(data.size());
    ULONG_PTR moved = 0;
    ASSERT_EQ(Transfer(file, false, 0, back.data(), (ULONG)back.size(), &moved), STATUS_SUCCESS);
    for (size_t i = 0; i < back.size(); ++i) {
        // Zeros are expected in bytes 0 to 4095 and 65536 to 73727 and the pattern everywhere
        // else, so a trim that reaches too far fails as surely as one that falls short.
        bool discarded = i < 4096 || (i >= 65536 && i < 65536 + 8192);
        // ASSERT stops at the first wrong byte; EXPECT could report up to a million of them.
        ASSERT_EQ(back[i], discarded ? 0 : 0x77) << "byte " << i;
    }
    // Ranges outside the input are refused.
    head.DataSetRangesLength = 48;
    // head is a separate copy, so the changed length takes effect only once it is written into the
    // input again. The ranges would now end at 32 + 48 = 80, past the 72 bytes sent.
    memcpy(input.data(), &head, sizeof(head));
    EXPECT_EQ(Control(file, IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, input.data(), (ULONG)input.size(), nullptr, 0,
                      &information),
              STATUS_INVALID_PARAMETER);
    ZwClose(file);
}

// Opens from user mode: admitted only for the logon session recorded with the volume's
// per-session letter; kernel opens always.
TEST_F(VolumeDeviceTest, OpenAdmissionPerLogonSession) {
    LUID owner = {}, other = {};
    ASSERT_EQ(tvnt::CreateLogonSession({1000, 1, false}, &owner), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::CreateLogonSession({1000, 2, false}, &other), STATUS_SUCCESS);
    PEPROCESS ownerProcess = nullptr, otherProcess = nullptr;
    ASSERT_EQ(tvnt::CreateUserProcess(owner, &ownerProcess), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::CreateUserProcess(other, &otherProcess), STATUS_SUCCESS);

    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // The open happens on a thread of its own, which enters the process, opens, closes and leaves
    // again, so the test's own thread never joins either process. The join comes before the
    // return, which keeps the captured references valid and the status final.
    auto openAs = [&](PEPROCESS process) {
        // Starts as a failure, so a thread that never reached the open could not pass for an
        // admitted one.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        std::thread([&] {
            EXPECT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
            HANDLE file = nullptr;
            status = Open(volume, &file, FILE_READ_ATTRIBUTES, true);
            if (NT_SUCCESS(status)) {
                ZwClose(file);
            }
            tvnt::LeaveUserProcess();
        }).join();
        return status;
    };
    // Never had a letter: user opens refused, kernel opens admitted.
    EXPECT_EQ(openAs(ownerProcess), STATUS_ACCESS_DENIED);
    HANDLE file = nullptr;
    EXPECT_EQ(Open(volume, &file), STATUS_SUCCESS);
    ZwClose(file);

    // A per-session letter of the owner's logon session (as the letter code records it).
    volume->sessionLocal = 1;
    volume->sessionId = 1;
    volume->logonId = owner;
    VolSetState(volume, TV_STATE_HAS_LETTERS);
    EXPECT_EQ(openAs(ownerProcess), STATUS_SUCCESS);
    EXPECT_EQ(openAs(otherProcess), STATUS_ACCESS_DENIED);
    // Admitted opens have been closed and refused ones must not have been counted, so the count is
    // back at zero.
    EXPECT_EQ(volume->openCount, 0);

    // A global letter: every user may open.
    volume->sessionLocal = 0;
    // logonId still names the owner's session here, yet the other session gets in: once
    // sessionLocal is 0, the recorded session no longer matters.
    EXPECT_EQ(openAs(otherProcess), STATUS_SUCCESS);

    ObDereferenceObject(ownerProcess);
    ObDereferenceObject(otherProcess);
    tvnt::EndLogonSession(owner);
    tvnt::EndLogonSession(other);
}

// Calls the handler directly so that the requestor mode can be chosen; requests sent through the
// fixture in the control code table count as coming from the kernel.
TEST_F(VolumeDeviceTest, VerifyFlagOnlyFromKernel) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    IO_STATUS_BLOCK io = {};
    // Two statuses are involved. The return value says the code was handled, while the answer for
    // the requestor is in io.Status, so a refusal still returns STATUS_SUCCESS.
    ASSERT_EQ(VolHandleDeviceIoctl(volume, IOCTL_DISK_INTERNAL_SET_VERIFY, UserMode, nullptr, 0, 0, &io),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_PRIVILEGE_NOT_HELD);
    // A refused request must also leave the device flag untouched; checking the status alone would
    // miss a flag set before the mode was tested.
    EXPECT_EQ(volume->device->Flags & DO_VERIFY_VOLUME, 0u);
    ASSERT_EQ(VolHandleDeviceIoctl(volume, IOCTL_DISK_INTERNAL_SET_VERIFY, KernelMode, nullptr, 0, 0, &io),
              STATUS_SUCCESS);
    EXPECT_NE(volume->device->Flags & DO_VERIFY_VOLUME, 0u);
    // With no volume there is nothing to answer for, so the error is the return value itself.
    EXPECT_EQ(VolHandleDeviceIoctl(nullptr, IOCTL_DISK_VERIFY, KernelMode, nullptr, 0, 0, &io),
              STATUS_INVALID_PARAMETER);
}

TEST_F(VolumeDeviceTest, PagingFileUsageIsRefused) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // Types 1 to 3 must be refused as STATUS_NOT_SUPPORTED; type 0 takes the other path and is
    // answered as an invalid request.
    for (ULONG type : {1u, 2u, 3u, 0u}) {
        SCOPED_TRACE(type);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io = {};
        // Built anew for each type, because the I/O manager frees such an IRP when it completes.
        // The IRP also points at done and io, which must outlive it.
        PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, volume->device, nullptr, 0, nullptr, &done, &io);
        ASSERT_NE(irp, nullptr);
        // The next stack location is the one the called driver will see as its current one, so the
        // PnP parameters belong there.
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->MinorFunction = IRP_MN_DEVICE_USAGE_NOTIFICATION;
        stack->Parameters.UsageNotification.Type = (DEVICE_USAGE_NOTIFICATION_TYPE)type;
        EXPECT_EQ(IoCallDriver(volume->device, irp), type != 0 ? STATUS_NOT_SUPPORTED : STATUS_INVALID_DEVICE_REQUEST);
    }
}

struct DeviceSaveRecord {
    std::vector<std::pair<TvVolume *, ULONG>> saves;
};
// Global because the hook is a plain function that receives only the volume and flags and has no
// way to carry a pointer to the test's own data.
DeviceSaveRecord gDeviceSaves;

// Stands in for the image save: it notes the call and reports success without writing anything, so
// the tests see who would be saved and with which flags.
NTSTATUS RecordDeviceSave(TvVolume *volume, ULONG flags) {
    gDeviceSaves.saves.emplace_back(volume, flags);
    return STATUS_SUCCESS;
}

TEST_F(VolumeDeviceTest, ShutdownAndSleepSaveMarkedVolumes) {
    gDeviceSaves.saves.clear();
    VolSaveImageHook = RecordDeviceSave;
    // The order gives each index its meaning below: 0 has no flag, 1 shutdown only, 2 sleep only
    // and 3 both.
    ULONG properties[] = {0, TV_PROPERTY_SAVE_AT_SHUTDOWN, TV_PROPERTY_SAVE_AT_SLEEP,
                          TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP};
    TvVolume *volumes[4];
    for (int i = 0; i < 4; ++i) {
        volumes[i] = MakeVolume();
        ASSERT_NE(volumes[i], nullptr);
        volumes[i]->properties = properties[i];
    }
    // Registered on the power-state callback as driver entry does.
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    PCALLBACK_OBJECT power = nullptr;
    // The create argument is FALSE, so this opens the existing power-state callback object and
    // fails if there is none.
    ASSERT_EQ(ExCreateCallback(&power, &attributes, FALSE, TRUE), STATUS_SUCCESS);
    PVOID registration = ExRegisterCallback(power, VolSaveAllOnPower, nullptr);
    ASSERT_NE(registration, nullptr);
    tvnt::PoNotifySystemSleep(TRUE);
    tvnt::PoNotifySystemSleep(FALSE); // waking saves nothing
    // Unregistering waits for a callback still running, so the record is complete when it is read
    // below. It must also come before the reference to the callback object is dropped.
    ExUnregisterCallback(registration);
    ObDereferenceObject(power);
    // Only the volume with both flags is saved on sleep. Volume 2, marked for sleep alone, is
    // expected to be left out, as is volume 1.
    ASSERT_EQ(gDeviceSaves.saves.size(), 1u);
    EXPECT_EQ(gDeviceSaves.saves[0].first, volumes[3]);
    EXPECT_EQ(gDeviceSaves.saves[0].second, (ULONG)(TV_SAVE_FLUSH_FILE_SYSTEM | TV_SAVE_AUTOMATIC));

    // Drops the entry left by sleep, so that the count of two below comes from shutdown alone.
    gDeviceSaves.saves.clear();
    tvnt::IoRunSystemShutdown();
    ASSERT_EQ(gDeviceSaves.saves.size(), 2u);
    std::vector<TvVolume *> saved = {gDeviceSaves.saves[0].first, gDeviceSaves.saves[1].first};
    // Volumes 1 and 3 carry the shutdown flag. They are searched for instead of compared by
    // position, because the order of saving is not part of the contract.
    EXPECT_NE(std::find(saved.begin(), saved.end(), volumes[1]), saved.end());
    EXPECT_NE(std::find(saved.begin(), saved.end(), volumes[3]), saved.end());
    for (TvVolume *volume : volumes) {
        // Checked for all four volumes, saved or not: a walk that takes a reference to each volume
        // must give it back even when it skips the save.
        EXPECT_EQ(VolReferences(volume), 1) << "the shutdown's reference was kept";
    }
}

} // namespace
