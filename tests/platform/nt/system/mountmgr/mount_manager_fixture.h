// A booted kernel with a small volume driver whose devices report a unique id, and the
// mount manager's requests, records and links in test-sized helpers.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../kernel_fixture.h"
#include "nt/mountdev.h"
#include "nt/mountmgr.h"

using Bytes = std::vector<UCHAR>;

// The device names of the tests' two volumes.
inline const std::u16string VolumeA = u"\\Device\\TestVolumeA";
inline const std::u16string VolumeB = u"\\Device\\TestVolumeB";

// The result borrows the text's storage, so the string must outlive it and stay unchanged; a
// temporary would dangle after the full expression. Lengths are in bytes and leave out the
// terminator.
inline UNICODE_STRING Counted(const std::u16string &text) {
    USHORT bytes = (USHORT)(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.data())};
}

// Unique ids by device; a device without one fails the query.
inline std::map<PDEVICE_OBJECT, Bytes> &VolumeIds() {
    // The driver's dispatch routine and the tests share this one map. A missing entry and an empty
    // id differ: the first fails the query, the second succeeds with length 0.
    static std::map<PDEVICE_OBJECT, Bytes> ids;
    return ids;
}

// The status is returned from the parameter because the IRP may be gone once IoCompleteRequest has
// been called.
inline NTSTATUS VolumeComplete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

inline NTSTATUS VolumeCreateClose(PDEVICE_OBJECT, PIRP irp) {
    return VolumeComplete(irp, STATUS_SUCCESS, 0);
}

// IOCTL_MOUNTDEV_QUERY_UNIQUE_ID as a volume answers it: the length alone when the whole id
// does not fit.
inline NTSTATUS VolumeControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto found = VolumeIds().find(device);
    // Any other control code fails in the same way as a device without an id.
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_MOUNTDEV_QUERY_UNIQUE_ID || found == VolumeIds().end())
        return VolumeComplete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    const Bytes &id = found->second;
    ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto *out = static_cast<UCHAR *>(irp->AssociatedIrp.SystemBuffer);
    if (room < sizeof(USHORT))
        return VolumeComplete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    // The full length is written even when the id does not fit, so the caller can size its next
    // request: a 200-byte id needs 2 + 200 = 202 bytes.
    USHORT length = (USHORT)id.size();
    std::memcpy(out, &length, sizeof(length));
    // Information counts just the two length bytes, since nothing of the id has been written.
    if (room < sizeof(USHORT) + id.size())
        return VolumeComplete(irp, STATUS_BUFFER_OVERFLOW, sizeof(USHORT));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!id.empty())
        std::memcpy(out + sizeof(USHORT), id.data(), id.size());
    return VolumeComplete(irp, STATUS_SUCCESS, sizeof(USHORT) + id.size());
}

inline NTSTATUS VolumeDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = VolumeCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = VolumeCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = VolumeControl;
    return STATUS_SUCCESS;
}

// Equality is memberwise, so comparing two vectors of points also compares their order and their
// number.
struct Point {
    std::u16string Link;
    Bytes UniqueId;
    std::u16string Device;
    bool operator==(const Point &) const = default;
};

// Boots the kernel for each test and loads the volume driver on top. Tests make devices with
// MakeVolume, announce them with Arrive, then check the outcome through Query, LinkTarget and
// GetRecord.
class MountManagerTest : public KernelTest {
protected:
    PDRIVER_OBJECT Driver = nullptr;

    void SetUp() override {
        KernelTest::SetUp();
        // The map is static and keyed by device address, so an entry left from an earlier test
        // could match a new device.
        VolumeIds().clear();
        ASSERT_EQ(tvnt::IoLoadDriver(u"TestVolume", VolumeDriverEntry, nullptr, &Driver), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The driver's DeviceObject heads its device list and IoDeleteDevice unlinks the device,
        // so each pass moves on to the next. The devices go before the driver is unloaded.
        while (Driver->DeviceObject != nullptr)
            DeleteVolume(Driver->DeviceObject);
        tvnt::IoUnloadDriver(Driver);
        KernelTest::TearDown();
    }

    // Bytes count up from the seed and wrap at 256: Id(1) is 1 to 64 and Id(1, 200) is 1 to 200.
    // Ids of equal length with different seeds differ in their first byte.
    static Bytes Id(UCHAR seed, size_t length = 64) {
        Bytes id(length);
        for (size_t i = 0; i < length; i++)
            id[i] = (UCHAR)(seed + i);
        return id;
    }

    // "\Device\TestVolumeN" reporting id (none: the device does not answer the query).
    PDEVICE_OBJECT MakeVolume(const std::u16string &name, std::optional<Bytes> id) {
        UNICODE_STRING text = Counted(name);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(Driver, 0, &text, FILE_DEVICE_DISK, 0, FALSE, &device), STATUS_SUCCESS);
        if (device == nullptr)
            return nullptr;
        // IoCreateDevice sets this flag, and the system clears it by itself only for devices made
        // during driver entry. These are made later, and opens are refused while it is set.
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        if (id)
            VolumeIds()[device] = *id;
        return device;
    }
    // The id goes first, while the pointer still names a live device.
    static void DeleteVolume(PDEVICE_OBJECT device) {
        VolumeIds().erase(device);
        IoDeleteDevice(device);
    }

    // --- requests ---

    static NTSTATUS Send(ULONG code, const Bytes &input, Bytes *output = nullptr, ULONG_PTR *information = nullptr) {
        // The manager's device is opened afresh for each request, so a test can stop and restart
        // the manager between calls. A failed open returns its own status and leaves *information
        // untouched. The name is a local because the counted string points into it.
        std::u16string name = MOUNTMGR_DEVICE_NAME;
        UNICODE_STRING text = Counted(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE handle = nullptr;
        IO_STATUS_BLOCK io = {};
        NTSTATUS status = ZwOpenFile(&handle, FILE_READ_DATA | FILE_WRITE_DATA, &attributes, &io, 0, 0);
        if (!NT_SUCCESS(status))
            return status;
        status = ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, code, const_cast<UCHAR *>(input.data()),
                                       (ULONG)input.size(), output ? output->data() : nullptr,
                                       output ? (ULONG)output->size() : 0);
        ZwClose(handle);
        if (information != nullptr)
            *information = io.Information;
        return status;
    }

    // A MOUNTMGR_MOUNT_POINT input of the parts given (device name, id, link, in that order).
    static Bytes PointInput(const std::u16string &link, const Bytes &id, const std::u16string &device) {
        // Space for the header is reserved first, and the header is copied in last, because the
        // offsets are known only once the parts have been appended.
        Bytes input(sizeof(MOUNTMGR_MOUNT_POINT));
        MOUNTMGR_MOUNT_POINT point = {};
        // An empty part keeps offset and length 0, which leaves it out of the match.
        auto put = [&](const void *data, size_t bytes, ULONG *offset, USHORT *length) {
            if (bytes == 0)
                return;
            *offset = (ULONG)input.size();
            *length = (USHORT)bytes;
            input.insert(input.end(), (const UCHAR *)data, (const UCHAR *)data + bytes);
        };
        // The header takes 24 bytes, so VolumeA (19 characters, 38 bytes) lies at 24, a 64-byte id
        // after it at 62, and a link at 126.
        put(device.data(), device.size() * 2, &point.DeviceNameOffset, &point.DeviceNameLength);
        put(id.data(), id.size(), &point.UniqueIdOffset, &point.UniqueIdLength);
        put(link.data(), link.size() * 2, &point.SymbolicLinkNameOffset, &point.SymbolicLinkNameLength);
        std::memcpy(input.data(), &point, sizeof(point));
        return input;
    }
    // The names follow the 8-byte header without a gap or terminator: VolumeA starts at 8 and the
    // link at 8 + 38 = 46. Both offsets count from the start of the input.
    static Bytes CreateInput(const std::u16string &link, const std::u16string &device) {
        MOUNTMGR_CREATE_POINT_INPUT header = {};
        header.DeviceNameOffset = sizeof(header);
        header.DeviceNameLength = (USHORT)(device.size() * 2);
        header.SymbolicLinkNameOffset = (USHORT)(sizeof(header) + device.size() * 2);
        header.SymbolicLinkNameLength = (USHORT)(link.size() * 2);
        Bytes input((const UCHAR *)&header, (const UCHAR *)&header + sizeof(header));
        input.insert(input.end(), (const UCHAR *)device.data(), (const UCHAR *)device.data() + device.size() * 2);
        input.insert(input.end(), (const UCHAR *)link.data(), (const UCHAR *)link.data() + link.size() * 2);
        return input;
    }
    // The name's length in bytes comes first, then the name without a terminator: VolumeA gives
    // the length 38 and 40 bytes in all. An empty name gives the two length bytes alone.
    static Bytes TargetInput(const std::u16string &device) {
        USHORT length = (USHORT)(device.size() * 2);
        Bytes input(2 + length);
        std::memcpy(input.data(), &length, 2);
        if (length != 0)
            std::memcpy(input.data() + 2, device.data(), length);
        return input;
    }

    static NTSTATUS Arrive(const std::u16string &device) {
        return Send(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, TargetInput(device));
    }
    static NTSTATUS CreatePoint(const std::u16string &link, const std::u16string &device) {
        return Send(IOCTL_MOUNTMGR_CREATE_POINT, CreateInput(link, device));
    }

    // The answer must hold at least the 8 bytes of size and count. The entries follow from byte 8,
    // and their offsets count from the start of the answer, not from the entry.
    static std::vector<Point> Parse(const Bytes &answer) {
        MOUNTMGR_MOUNT_POINTS head;
        std::memcpy(&head, answer.data(), 8);
        std::vector<Point> points;
        for (ULONG i = 0; i < head.NumberOfMountPoints; i++) {
            MOUNTMGR_MOUNT_POINT entry;
            std::memcpy(&entry, answer.data() + 8 + i * sizeof(entry), sizeof(entry));
            Point point;
            // The entry's lengths are in bytes, so names are halved to get characters while the
            // id's length is used as it is.
            point.Link.assign((const WCHAR *)(answer.data() + entry.SymbolicLinkNameOffset),
                              entry.SymbolicLinkNameLength / 2);
            point.UniqueId.assign(answer.data() + entry.UniqueIdOffset,
                                  answer.data() + entry.UniqueIdOffset + entry.UniqueIdLength);
            point.Device.assign((const WCHAR *)(answer.data() + entry.DeviceNameOffset), entry.DeviceNameLength / 2);
            points.push_back(point);
        }
        return points;
    }
    // The points a query, delete or database delete answers with (one ample output).
    static NTSTATUS Points(ULONG code, const Bytes &input, std::vector<Point> *points) {
        Bytes answer(8192);
        NTSTATUS status = Send(code, input, &answer);
        // NT_SUCCESS is false for warnings such as STATUS_BUFFER_OVERFLOW too, so a cut-off answer
        // is not parsed and *points keeps its old value.
        if (NT_SUCCESS(status))
            *points = Parse(answer);
        return status;
    }
    // Empty arguments leave that part out of the match. The status is dropped, so a failed request
    // also gives an empty list; call Points where the difference matters.
    static std::vector<Point> Query(const std::u16string &link, const Bytes &id, const std::u16string &device) {
        std::vector<Point> points;
        Points(IOCTL_MOUNTMGR_QUERY_POINTS, PointInput(link, id, device), &points);
        return points;
    }

    // --- links and records ---

    static std::optional<std::u16string> LinkTarget(const std::u16string &link) {
        UNICODE_STRING text = Counted(link);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE handle = nullptr;
        // This opens the link object itself, so the target need not exist, as with
        // "\Device\Elsewhere".
        if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&handle, SYMBOLIC_LINK_QUERY, &attributes)))
            return std::nullopt;
        // The room is 512 characters, passed as 1024 bytes. A successful query sets out.Length to
        // the bytes used, and the string is cut to half that number; a target that does not fit
        // gives nullopt.
        std::u16string target(512, u'\0');
        UNICODE_STRING out{0, (USHORT)(target.size() * 2), target.data()};
        NTSTATUS status = ZwQuerySymbolicLinkObject(handle, &out, nullptr);
        ZwClose(handle);
        if (!NT_SUCCESS(status))
            return std::nullopt;
        target.resize(out.Length / 2);
        return target;
    }
    static NTSTATUS MakeLink(const std::u16string &link, const std::u16string &target) {
        UNICODE_STRING name = Counted(link), to = Counted(target);
        return IoCreateSymbolicLink(&name, &to);
    }
    static void DeleteLink(const std::u16string &link) {
        UNICODE_STRING name = Counted(link);
        IoDeleteSymbolicLink(&name);
    }

    // The caller closes the key. It is opened and not created, so it must already exist; otherwise
    // the expectation fails and the handle returned is null.
    static HANDLE RecordsKey() {
        std::u16string name = u"\\Registry\\Machine\\System\\MountedDevices";
        UNICODE_STRING text = Counted(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
        return key;
    }
    // A record is a binary value named after the link, such as "\DosDevices\Q:", whose data is the
    // volume's bare unique id. An existing value of that name is replaced.
    static void SetRecord(const std::u16string &name, const Bytes &data) {
        HANDLE key = RecordsKey();
        UNICODE_STRING text = Counted(name);
        EXPECT_EQ(ZwSetValueKey(key, &text, 0, REG_BINARY, const_cast<UCHAR *>(data.data()), (ULONG)data.size()),
                  STATUS_SUCCESS);
        ZwClose(key);
    }
    // Returns nullopt when there is no such value. The value's header shares the 1024-byte buffer
    // with its data, so data that does not fit beside it also gives nullopt.
    static std::optional<Bytes> GetRecord(const std::u16string &name) {
        HANDLE key = RecordsKey();
        UNICODE_STRING text = Counted(name);
        Bytes buffer(1024);
        ULONG needed = 0;
        NTSTATUS status =
            ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer.data(), (ULONG)buffer.size(), &needed);
        ZwClose(key);
        if (!NT_SUCCESS(status))
            return std::nullopt;
        auto *value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buffer.data());
        return Bytes(value->Data, value->Data + value->DataLength);
    }
};
