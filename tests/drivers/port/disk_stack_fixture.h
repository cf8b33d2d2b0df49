// A machine with the whole disk stack over tvport: a root device in the registry, tvport as
// its bus driver, a test engine behind the four routines (memory per disk; reads past what it
// holds give zeros, so a disk may be far larger than its memory), and the disk class driver
// and partition manager on every disk.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <nt/ntdddisk.h>
#include <nt/pnp.h>
#include <nt/scsi.h>

#include "../../platform/nt/system/disk/partition_tool_fixture.h"
#include "bus_records.h"
#include "port_fixture.h"
#include "protocol/port_interface.h"

namespace disk_stack {

// The engine's side. Reads past the bytes a disk holds give zeros; writes there are dropped.
struct TestEngine {
    std::vector<std::vector<UCHAR>> Disks; // context = index + 1; made before the disk
    std::atomic<int> BusyWrites{0};        // this many writes are answered STATUS_DEVICE_BUSY first
    std::atomic<int> BusyAnswers{0};
    // Indexed by event type; Notify adds one for each call, so a test can tell how often a type
    // came.
    std::atomic<int> Events[16] = {};
    std::atomic<NTSTATUS> EventStatus{STATUS_SUCCESS}; // the answer to events other than 1 and 2
    std::atomic<UCHAR> MayRemove{1};
    std::atomic<bool> Discard{false}; // query 3 reports discard support
    std::atomic<ULONG> TrimRanges{0}; // ranges of the last event 12
    // Counts reads and writes that reach Move; a write answered STATUS_DEVICE_BUSY is not among
    // them.
    std::atomic<ULONG> Transfers{0};
    std::atomic<ULONG> ForeignThreadTransfers{0}; // transfers run on another thread than the sender's
    std::atomic<PKTHREAD> Sender{nullptr};
    std::function<void()> BeforeTransfer; // runs inside every read and write when set
    std::mutex BytesLock;                 // one copy at a time: transfers from several threads overlap
};
// The four routines get a disk context at most and no pointer to the fixture, so they find the
// engine here. It has to be set before the table is registered and stay set until the driver is
// unloaded.
inline TestEngine *Engine = nullptr;

inline NTSTATUS Notify(ULONG type, TvPortEvent *event) {
    // Types from 16 up have no counter, but they still get an answer below.
    if (type < 16)
        Engine->Events[type]++;
    if (type == TVPORT_EVENT_TRIM)
        Engine->TrimRanges = reinterpret_cast<const TvPortTrimRanges *>(event->Argument)->Count;
    // Types up to TVPORT_EVENT_STARTED succeed whatever EventStatus holds, so a failure set by a
    // test reaches only the later types.
    return type <= TVPORT_EVENT_STARTED ? STATUS_SUCCESS : Engine->EventStatus.load();
}
// Does the work of both Read and Write. It reports success and the full length even when the disk
// holds fewer bytes, so a caller cannot tell the unheld part from real storage.
inline NTSTATUS Move(TvPortVolumeContext context, ULONGLONG offset, ULONG length, PVOID buffer, PIO_STATUS_BLOCK io,
                     TvPortCopyRoutine copy, bool read) {
    Engine->Transfers++;
    // A null Sender switches this count off.
    if (Engine->Sender.load() != nullptr && KeGetCurrentThread() != Engine->Sender.load())
        Engine->ForeignThreadTransfers++;
    // Called before BytesLock is taken, so a hook that blocks here does not hold up copies on
    // other threads.
    if (Engine->BeforeTransfer)
        Engine->BeforeTransfer();
    std::vector<UCHAR> &disk = Engine->Disks[context - 1];
    // The part of the transfer that has memory behind it. With 1000 bytes held, offset 512 and
    // length 1024 give 488; offset 2000 gives 0, and testing that first keeps the unsigned
    // subtraction from wrapping round.
    ULONG held = offset >= disk.size() ? 0 : (ULONG)std::min<ULONGLONG>(length, disk.size() - offset);
    std::lock_guard guard(Engine->BytesLock);
    if (read) {
        // The whole buffer is cleared first, so whatever the copy of the held bytes does not cover
        // reads as zeros.
        std::memset(buffer, 0, length);
        if (held != 0)
            copy(buffer, disk.data() + offset, held);
    } else if (held != 0) {
        copy(disk.data() + offset, buffer, held);
    }
    io->Status = STATUS_SUCCESS;
    io->Information = length;
    return STATUS_SUCCESS;
}
inline NTSTATUS Read(TvPortVolumeContext c, ULONGLONG o, ULONG l, PVOID b, PIO_STATUS_BLOCK io,
                     TvPortCopyRoutine copy) {
    return Move(c, o, l, b, io, copy, true);
}
inline NTSTATUS Write(TvPortVolumeContext c, ULONGLONG o, ULONG l, PVOID b, PIO_STATUS_BLOCK io,
                      TvPortCopyRoutine copy) {
    // fetch_sub gives the value before the subtraction: set to 2, it yields 2 and 1 (both busy),
    // then 0, which lets the write through. The counter keeps falling below zero after that, until
    // a test sets it again.
    if (Engine->BusyWrites.fetch_sub(1) > 0) {
        Engine->BusyAnswers++;
        return STATUS_DEVICE_BUSY; // a save holds the store
    }
    return Move(c, o, l, b, io, copy, false);
}
// A query type not handled here still succeeds and leaves the answer as the caller prepared it; so
// does the capabilities query while Discard is off.
inline NTSTATUS Query(TvPortVolumeContext, ULONG type, PVOID answer) {
    if (type == TVPORT_QUERY_MAY_REMOVE)
        *static_cast<UCHAR *>(answer) = Engine->MayRemove.load();
    if (type == TVPORT_QUERY_CAPABILITIES && Engine->Discard) {
        auto *capabilities = static_cast<TvPortDiskCapabilities *>(answer);
        capabilities->MemoryStore = capabilities->DiscardEnabled = 1;
        capabilities->UnmapGranularity = 8;
    }
    return STATUS_SUCCESS;
}

// Parent keys must exist already, so callers create a path one level at a time. The key is
// volatile and is never written to a hive file.
inline NTSTATUS CreateKey(const char16_t *path, const char16_t *service = nullptr) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr);
    if (NT_SUCCESS(status) && service != nullptr) {
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, u"Service");
        // REG_SZ data is sized in bytes with its terminator: "TvPort" gives (6 + 1) * 2 = 14.
        status = ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<char16_t *>(service),
                               (ULONG)((std::char_traits<char16_t>::length(service) + 1) * 2));
    }
    // Tests the handle and not the status, because status may by now be that of a failed value
    // write on an open key.
    if (key != nullptr)
        ZwClose(key);
    return status;
}

// Creates the last key of the path when it is absent and opens it otherwise; SetUp relies on this
// for the Parameters key.
inline NTSTATUS SetDword(const char16_t *path, const char16_t *valueName, ULONG data) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_VOLATILE, nullptr);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING value;
        RtlInitUnicodeString(&value, valueName);
        status = ZwSetValueKey(key, &value, 0, REG_DWORD, &data, sizeof(data));
        ZwClose(key);
    }
    return status;
}

using partition_tools::ImageByTool;

// One SRB to a disk device, waited for.
struct SrbResult {
    NTSTATUS Status;
    ULONG_PTR Information;
    // The very block the driver worked on, so whatever it wrote back can be checked. Its
    // DataBuffer still points to the caller's buffer.
    SCSI_REQUEST_BLOCK Srb;
};
// Stops the completion of the IRP here, which leaves it to SendSrb to read and free. Nothing may
// touch the IRP after the event is set, since the waiting thread may free it at once.
inline NTSTATUS SrbDone(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
// Goes to the given device itself, not to the top of its stack. The cdb must fit the SRB's fixed
// Cdb array; it may be empty for functions that need none.
inline SrbResult SendSrb(PDEVICE_OBJECT disk, std::vector<UCHAR> cdb, PVOID buffer, ULONG length,
                         UCHAR function = SRB_FUNCTION_EXECUTE_SCSI) {
    SrbResult result = {};
    SCSI_REQUEST_BLOCK &srb = result.Srb;
    srb.Length = sizeof(srb);
    srb.Function = function;
    srb.CdbLength = (UCHAR)cdb.size();
    if (!cdb.empty())
        std::memcpy(srb.Cdb, cdb.data(), cdb.size());
    srb.DataTransferLength = length;
    srb.DataBuffer = buffer;
    PIRP irp = IoAllocateIrp(disk->StackSize, FALSE);
    PMDL mdl = nullptr;
    if (length != 0 && buffer != nullptr) {
        // Passing the IRP makes IoAllocateMdl store the MDL in irp->MdlAddress, where it is found
        // again for freeing. The pages are described without being locked, so no unlock is due
        // before that.
        mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
        MmBuildMdlForNonPagedPool(mdl);
    }
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    // Must come before IoSetCompletionRoutine, which writes into this same stack location;
    // clearing later would wipe the routine out.
    std::memset(stack, 0, sizeof(*stack));
    stack->MajorFunction = IRP_MJ_SCSI;
    stack->Parameters.Scsi.Srb = &srb;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Asked for on success, error and cancel alike, so the event is set however the request ends.
    IoSetCompletionRoutine(irp, SrbDone, &done, TRUE, TRUE, TRUE);
    // Without STATUS_PENDING the routine has already run. The result is taken from the IRP in both
    // cases.
    if (IoCallDriver(disk, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    result.Status = irp->IoStatus.Status;
    result.Information = irp->IoStatus.Information;
    if (irp->MdlAddress != nullptr)
        IoFreeMdl(irp->MdlAddress);
    IoFreeIrp(irp);
    return result;
}

// One PnP request to a device itself (not its stack), waited for.
inline NTSTATUS SendPnp(PDEVICE_OBJECT device, UCHAR minor, ULONG_PTR *information = nullptr,
                        const std::function<void(PIO_STACK_LOCATION)> &fill = nullptr) {
    return tvnt::PnpSendRequest(device, minor, fill, information);
}

// Each test gets a freshly booted machine with the bus driver loaded and the engine registered.
// Tests add disks with CreateDisk and steer or watch the transfers through engine_.
class DiskStackTest : public ::testing::Test {
protected:
    // Workers the pool may start (MaxWorkerThreads), 0 for the default.
    virtual ULONG MaxWorkerThreads() const { return 0; }

    void SetUp() override {
        Engine = &engine_;
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        // Listed from parent to child, as CreateKey needs.
        for (const char16_t *path : {u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT",
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS"})
            ASSERT_EQ(CreateKey(path), STATUS_SUCCESS);
        ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\ROOT\\TVBUS\\0000", u"TvPort"),
                  STATUS_SUCCESS);
        // For 0 the value is left out altogether, not written as zero. It is written before the
        // load so that it is there when BusDriverEntry runs.
        if (MaxWorkerThreads() != 0) {
            ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"), STATUS_SUCCESS);
            ASSERT_EQ(CreateKey(kPortServiceKey), STATUS_SUCCESS);
            std::u16string parameters = std::u16string(kPortServiceKey) + u"\\Parameters";
            ASSERT_EQ(SetDword(parameters.c_str(), u"MaxWorkerThreads", MaxWorkerThreads()), STATUS_SUCCESS);
        }
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvPort", BusDriverEntry, kPortServiceKey, &driver_), STATUS_SUCCESS);
        TvPortCallbackTable table = {0, Notify, Read, Write, Query};
        ASSERT_EQ(
            SendControl(BusControlDevice, true, IOCTL_TVPORT_REGISTER_ENGINE, &table, sizeof(table), nullptr, 0).Status,
            STATUS_SUCCESS);
    }
    void TearDown() override {
        // Unloading comes before Shutdown, so that blocks the driver frees on its way out are not
        // counted as leaks.
        tvnt::IoUnloadDriver(driver_);
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
        Engine = nullptr;
    }

    // A disk of size bytes over bytes (zeros beyond them); its disk device, or null.
    PDEVICE_OBJECT CreateDisk(std::vector<UCHAR> bytes, ULONG flags = 0, ULONGLONG size = 0, USHORT sector = 512) {
        // A size above the byte count gives a disk larger than its memory. A smaller one keeps
        // memory in reserve for growth: 16 MiB of bytes with a size of 8 MiB can later be resized
        // to 16 MiB.
        if (size == 0)
            size = bytes.size();
        engine_.Disks.push_back(std::move(bytes));
        TvPortCreateDiskRequest request = {};
        request.CreationFlags = flags;
        // Taken after the push, so the first disk gets 1 and Move finds it at index 0.
        request.Context = engine_.Disks.size();
        request.DiskSize = size;
        request.SectorSize = sector;
        request.MaximumTransfer = 1 << 20;
        request.Geometry.BytesPerSector = sector;
        request.Geometry.SectorsPerTrack = 63;
        request.Geometry.Cylinders = 100;
        TvPortDiskHandle handle = 0;
        PortReply reply =
            SendControl(BusControlDevice, true, IOCTL_TVPORT_CREATE_DISK, &request, sizeof(request), &handle, 8);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        if (reply.Reported.size() == 8)
            std::memcpy(&handle, reply.Reported.data(), 8);
        // The handle the bus returns is the address of the disk's device object.
        return NT_SUCCESS(reply.Status) ? reinterpret_cast<PDEVICE_OBJECT>(handle) : nullptr;
    }

    static std::vector<PARTITION_INFORMATION_EX> Layout(PDEVICE_OBJECT disk, PARTITION_STYLE *style) {
        std::vector<UCHAR> buffer(4096);
        // The request starts at the top, so that drivers attached above the disk see it. The call
        // takes a reference, which is dropped once the reply is in.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(disk);
        PortReply reply =
            SendControl(top, false, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), (ULONG)buffer.size());
        ObDereferenceObject(top);
        EXPECT_EQ(reply.Status, STATUS_SUCCESS);
        // The structure's size includes one partition entry, so a shorter reply has no full entry
        // to read; style is then left unchanged.
        if (reply.Reported.size() < sizeof(DRIVE_LAYOUT_INFORMATION_EX))
            return {};
        auto *layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX *>(reply.Reported.data());
        *style = (PARTITION_STYLE)layout->PartitionStyle;
        // Copies the entries out, because layout points into the reply, which ends with this call.
        return {layout->PartitionEntry, layout->PartitionEntry + layout->PartitionCount};
    }

    TestEngine engine_;
    PDRIVER_OBJECT driver_ = nullptr;
};

} // namespace disk_stack
