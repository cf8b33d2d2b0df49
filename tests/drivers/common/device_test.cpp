// The device layer: creating devices, the device header, synchronous device controls
// against a driver that answers at once and later, devices by name, mounted file
// systems, drive letters and DOS names.
#include <atomic>
#include <string>

#include "device.h"
#include "dos_name.h"
#include "host_folder.h"
#include "ioctl.h"
#include "object_name.h"
#include "reference.h"
#include "symlinks.h"

namespace {

// With METHOD_BUFFERED, input and output share one system buffer, which is why Echo can work in
// place.
#define IOCTL_PX_ECHO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PX_PEND CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Control writes these and the tests read them to learn which path a request took. SetUp resets
// the counters but not gLastDevice, so send a request before reading that one.
std::atomic<int> gControls{0}, gInternal{0};
std::atomic<PDEVICE_OBJECT> gLastDevice{nullptr};

// Output: each input byte plus one; information = input length.
void Echo(PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    auto buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
    ULONG n = sp->Parameters.DeviceIoControl.InputBufferLength;
    // Stops at the shorter of the two lengths. Input 1, 2, 3, 4 with room for four bytes comes
    // back as 2, 3, 4, 5.
    for (ULONG i = 0; i < n && i < sp->Parameters.DeviceIoControl.OutputBufferLength; ++i)
        buffer[i] = UCHAR(buffer[i] + 1);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = n;
}

// Runs on its own system thread and finishes the request that Control left pending. The delay
// gives the sender time to see STATUS_PENDING, so it really has to wait for the result.
VOID CompleteLater(PVOID context) {
    auto irp = static_cast<PIRP>(context);
    LARGE_INTEGER delay;
    // A negative value is relative to now, in units of 100 ns.
    delay.QuadPart = -50000; // 5 ms
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    Echo(irp);
    // The request must not be touched after this call, because completion may free it.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
    gLastDevice = device;
    // TestDriverEntry routes both kinds of device control here, so the major function in the stack
    // location decides which counter goes up.
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    (sp->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL ? gInternal : gControls)++;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_PX_ECHO:
        Echo(irp);
        break;
    case IOCTL_PX_PEND: {
        // Has to come before the thread starts, since that thread may complete the request at any
        // moment. Once marked, the request must be answered with STATUS_PENDING; this branch
        // therefore returns directly, as the shared ending below would complete the request a
        // second time.
        IoMarkIrpPending(irp);
        HANDLE thread = nullptr;
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
        // Closing the handle does not stop the thread, and nobody waits on it.
        if (NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &oa, nullptr, nullptr, CompleteLater, irp)))
            ZwClose(thread);
        return STATUS_PENDING;
    }
    default:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
    }
    // Saved first, because the request may be gone once it is completed.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Serves create, cleanup and close alike; FILE_OPENED is of use only to the create.
NTSTATUS Open(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = FILE_OPENED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = Open;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Open;
    driver->MajorFunction[IRP_MJ_CLOSE] = Open;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Control;
    return STATUS_SUCCESS;
}

// Loads a driver for each test and removes whatever devices are still attached to it at the end,
// so a test may simply leave the devices it got from Make.
class DeviceTest : public HostFolderTest {
protected:
    PDRIVER_OBJECT Driver = nullptr;

    void SetUp() override {
        HostFolderTest::SetUp();
        gControls = gInternal = 0;
        ASSERT_EQ(tvnt::IoLoadDriver(u"PxTest", TestDriverEntry,
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PxTest", &Driver),
                  STATUS_SUCCESS);
        // PxCreateDevice takes no driver argument, so the driver object has to be handed over
        // before the first Make.
        PxKeepDriverObject(Driver);
    }
    void TearDown() override {
        // Each deletion unlinks the device from the driver, so the list head is read again every
        // round instead of following a link in a device that is gone.
        while (Driver->DeviceObject != nullptr) {
            PDEVICE_OBJECT device = Driver->DeviceObject;
            PxDetachDelete(&device);
        }
        // Withdrawn before the unload, so that no pointer to the driver object is kept beyond its
        // life.
        PxKeepDriverObject(nullptr);
        tvnt::IoUnloadDriver(Driver);
        HostFolderTest::TearDown();
    }
    // A null name makes an unnamed device. The default extension holds the header plus 32 bytes,
    // the body size that the stack test passes to PxSetDeviceFlags; passing 0 gives a device
    // without an extension.
    PDEVICE_OBJECT Make(const char16_t *name, DEVICE_TYPE type = FILE_DEVICE_UNKNOWN, ULONG characteristics = 0,
                        ULONG extension = sizeof(PxDeviceHeader) + 32) {
        std::u16string text = name != nullptr ? name : u"";
        UNICODE_STRING view = View(text);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(PxCreateDevice(name != nullptr ? &view : nullptr, TRUE, type, DO_BUFFERED_IO, characteristics,
                                 extension, &device),
                  STATUS_SUCCESS);
        // The I/O manager clears this flag only for devices made during driver entry. While it is
        // set, the device can be neither opened nor attached to.
        if (device != nullptr)
            device->Flags &= ~DO_DEVICE_INITIALIZING;
        return device;
    }
    std::u16string NameOf(PVOID object) {
        PUNICODE_STRING name = nullptr;
        EXPECT_EQ(PxGetObjectName(object, &name), STATUS_SUCCESS);
        // Length counts bytes, hence the division by two. The text is copied out before the string
        // is freed; an object without a name yields an empty string.
        std::u16string text = name ? std::u16string(name->Buffer, name->Length / 2) : u"";
        PxFreeString(&name);
        return text;
    }
};

// One request and its expected outcome. Controls and Internal are the number of calls that reach
// the driver through each path; zero in both means the request was refused before it was sent.
struct IoctlCase {
    const char *Name;
    ULONG Flags;
    ULONG Code;
    bool NullInput, NullOutput;
    ULONG InputLength, OutputLength;
    NTSTATUS Status;
    ULONG_PTR Returned; // ~0: untouched
    int Controls, Internal;
};

TEST_F(DeviceTest, SendIoctlAnswersAtOnceAndPending) {
    PDEVICE_OBJECT device = Make(u"\\Device\\PxIoctl");
    ASSERT_NE(device, nullptr);
    const ULONG_PTR untouched = ~ULONG_PTR(0);
    // The pending rows expect the same results as the immediate ones: PxSendIoctl has to wait and
    // must not hand STATUS_PENDING to its caller.
    const IoctlCase cases[] = {
        {"at once", 0, IOCTL_PX_ECHO, false, false, 4, 4, STATUS_SUCCESS, 4, 1, 0},
        {"pending", 0, IOCTL_PX_PEND, false, false, 4, 4, STATUS_SUCCESS, 4, 1, 0},
        {"internal", PX_IOCTL_INTERNAL, IOCTL_PX_ECHO, false, false, 4, 4, STATUS_SUCCESS, 4, 0, 1},
        {"internal pending", PX_IOCTL_INTERNAL, IOCTL_PX_PEND, false, false, 4, 4, STATUS_SUCCESS, 4, 0, 1},
        {"no buffers", 0, IOCTL_PX_ECHO, true, true, 0, 0, STATUS_SUCCESS, 0, 1, 0},
        {"failure passes through", 0, 0x12345, false, false, 4, 4, STATUS_INVALID_DEVICE_REQUEST, untouched, 1, 0},
        {"output length without buffer", 0, IOCTL_PX_ECHO, false, true, 4, 8, STATUS_INVALID_PARAMETER, untouched, 0,
         0},
        {"input length without buffer", 0, IOCTL_PX_ECHO, true, false, 4, 4, STATUS_INVALID_PARAMETER, untouched, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        gControls = gInternal = 0;
        UCHAR input[4] = {1, 2, 3, 4};
        UCHAR output[8] = {};
        ULONG_PTR returned = untouched;
        EXPECT_EQ(PxSendIoctl(device, c.Flags, c.Code, c.NullInput ? nullptr : input, c.InputLength,
                              c.NullOutput ? nullptr : output, c.OutputLength, &returned),
                  c.Status);
        // On failure the caller's value stays as it was, even for code 0x12345, where the driver
        // is reached and sets the information field to 0.
        EXPECT_EQ(returned, c.Returned);
        EXPECT_EQ(gControls.load(), c.Controls);
        EXPECT_EQ(gInternal.load(), c.Internal);
        if (NT_SUCCESS(c.Status) && c.OutputLength != 0) {
            // The last input byte is 4 and Echo adds one. In the pending rows this also shows that
            // the output was in place by the time the call returned.
            EXPECT_EQ(output[3], 5);
        }
    }
    // The returned length is optional.
    EXPECT_EQ(PxSendIoctl(device, 0, IOCTL_PX_ECHO, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(PxSendIoctl(nullptr, 0, IOCTL_PX_ECHO, nullptr, 0, nullptr, 0, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(DeviceTest, SendIoctlGoesToTheTopOfTheStack) {
    PDEVICE_OBJECT lower = Make(u"\\Device\\PxLower");
    PDEVICE_OBJECT upper = Make(nullptr);
    // Attaching has to come first: PX_SETUP_ATTACH fails with STATUS_INVALID_DEVICE_STATE when
    // there is no device below.
    ASSERT_NE(IoAttachDeviceToDeviceStack(upper, lower), nullptr);
    auto *header = static_cast<PxDeviceHeader *>(upper->DeviceExtension);
    ASSERT_EQ(PxSetDeviceFlags(upper, 0, 32, PX_SETUP_ATTACH | 0x8), STATUS_SUCCESS);
    // Setup bits and header bits are separate sets: the 0x8 passed in appears here as 0x20.
    EXPECT_EQ(header->Flags, PX_DEVICE_ATTACHED | 0x20u);
    EXPECT_EQ(header->Lower, lower);
    // The body starts right behind the header, inside the same device extension.
    EXPECT_EQ(header->Body, header + 1);
    EXPECT_EQ(header->BodySize, 32u);
    EXPECT_EQ(PxSendIoctl(lower, 0, IOCTL_PX_ECHO, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    // Control completes the request without passing it down, so the recorded device is the one the
    // request entered at, although it was sent to the lower one.
    EXPECT_EQ(gLastDevice.load(), upper);
    EXPECT_EQ(PxSendIoctl(lower, PX_IOCTL_INTERNAL, IOCTL_PX_ECHO, nullptr, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(gLastDevice.load(), lower) << "an internal request goes to the device itself";
    PxDetachDelete(&upper);
    EXPECT_EQ(upper, nullptr);
}

TEST_F(DeviceTest, HeaderAndCreation) {
    PDEVICE_OBJECT control = Make(u"\\Device\\PxControl");
    auto *header = static_cast<PxDeviceHeader *>(control->DeviceExtension);
    EXPECT_EQ(PxSetDeviceFlags(control, 0, 0, PX_SETUP_CONTROL), STATUS_SUCCESS);
    EXPECT_EQ(header->Flags, PX_DEVICE_CONTROL);
    // A body size of 0 leaves no body pointer, even though the extension has room for one.
    EXPECT_EQ(header->Body, nullptr);
    EXPECT_TRUE(control->Flags & DO_BUFFERED_IO);
    EXPECT_EQ(PxSetDeviceFlags(control, 0, 0, PX_SETUP_ATTACH), STATUS_INVALID_DEVICE_STATE) << "nothing below";
    PDEVICE_OBJECT bare = Make(nullptr, FILE_DEVICE_UNKNOWN, 0, 0);
    EXPECT_EQ(PxSetDeviceFlags(bare, 0, 0, 0), STATUS_INVALID_PARAMETER) << "no extension";
    PDEVICE_OBJECT autoNamed = Make(nullptr, FILE_DEVICE_DISK, FILE_AUTOGENERATED_DEVICE_NAME);
    // The generated name cannot be known in advance, so only its start is checked: rfind limited
    // to position 0 returns 0 just for a prefix.
    EXPECT_EQ(NameOf(autoNamed).rfind(u"\\Device\\", 0), 0u);
    EXPECT_EQ(PxCreateDevice(nullptr, FALSE, FILE_DEVICE_UNKNOWN, 0, 0, 0, nullptr), STATUS_INVALID_PARAMETER);
    // Every device carries a descriptor: the named ones their own, an unnamed one the I/O
    // manager's default, which lets users in for attributes only.
    for (PDEVICE_OBJECT device : {control, bare, autoNamed}) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        BOOLEAN allocated = FALSE;
        ASSERT_EQ(ObGetObjectSecurity(device, &sd, &allocated), STATUS_SUCCESS);
        ASSERT_NE(sd, nullptr);
        BOOLEAN present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_EQ(RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted), STATUS_SUCCESS);
        // The pointer matters as much as the flag, because a DACL that is present but null grants
        // everyone full access.
        EXPECT_TRUE(present && dacl != nullptr);
        // Needs the flag that came with the descriptor, since it tells how the descriptor is to be
        // released.
        ObReleaseObjectSecurity(sd, allocated);
    }
}

TEST_F(DeviceTest, HostVolumeByNameMountedAndLettered) {
    std::u16string name = u"\\Device\\HarddiskVolume1";
    UNICODE_STRING view = View(name);
    PDEVICE_OBJECT disk = nullptr;
    // The device comes back referenced, and the reference is dropped further down once the last
    // name has been read.
    ASSERT_EQ(PxGetDeviceByName(&view, &disk), STATUS_SUCCESS);
    EXPECT_EQ(disk->DeviceType, ULONG(FILE_DEVICE_DISK));
    EXPECT_FALSE(PxIsFileSystemDevice(disk));
    // The disk itself is no file system; the mounted one is found through its volume parameter
    // block.
    EXPECT_TRUE(PxIsFileSystemDevice(disk->Vpb->DeviceObject));
    EXPECT_FALSE(PxIsFileSystemDevice(nullptr));
    EXPECT_TRUE(PxGetMountedFileSystem(disk));
    EXPECT_FALSE(PxIsRawFileSystem(disk->Vpb->DeviceObject));
    PUNICODE_STRING letter = nullptr;
    ASSERT_EQ(PxGetDriveLetterOfDevice(disk, &letter), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(letter->Buffer, letter->Length / 2), u"C:");
    PxFreeString(&letter);
    // Hiding the routine and then running PxInitSystemRoutines again sends PxGetDosName down its
    // other route. The order matters, as the routines are looked up during that call. Both routes
    // must find the same letter.
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "through the links" : "through the platform");
        tvnt::MmHideSystemRoutine("KeAreAllApcsDisabled", hide);
        PxInitSystemRoutines();
        PUNICODE_STRING dos = nullptr;
        ASSERT_EQ(PxGetDosName(disk, TRUE, &dos), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(dos->Buffer, dos->Length / 2), u"C:");
        PxFreeString(&dos);
    }
    tvnt::MmHideSystemRoutine("KeAreAllApcsDisabled", false);
    PUNICODE_STRING object = nullptr;
    // With FALSE the result is the object name instead of the drive letter.
    ASSERT_EQ(PxGetDosName(disk, FALSE, &object), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(object->Buffer, object->Length / 2), name);
    PxFreeString(&object);
    PxDereferenceObject(disk);
    std::u16string missing = u"\\Device\\NoSuchDevice";
    UNICODE_STRING missingView = View(missing);
    EXPECT_EQ(PxGetDeviceByName(&missingView, &disk), STATUS_OBJECT_NAME_NOT_FOUND);
    // The variable still held the released disk, so this proves that a failed lookup clears its
    // output.
    EXPECT_EQ(disk, nullptr);
}

TEST_F(DeviceTest, DriveLetterNeedsTheWholeDeviceName) {
    PDEVICE_OBJECT device = Make(u"\\Device\\PxDisk3", FILE_DEVICE_DISK);
    // PxDisk30 begins with PxDisk3, so a bare prefix comparison would wrongly accept Q:. The
    // target of R: continues with a backslash after the full name and does count.
    std::u16string q = u"\\??\\Q:", qTarget = u"\\Device\\PxDisk30";
    std::u16string r = u"\\??\\R:", rTarget = u"\\Device\\PxDisk3\\Partition1";
    UNICODE_STRING qv = View(q), qt = View(qTarget), rv = View(r), rt = View(rTarget);
    // Q: exists alone at first, so the failure that follows can only mean its target was turned
    // down.
    ASSERT_EQ(IoCreateSymbolicLink(&qv, &qt), STATUS_SUCCESS);
    PUNICODE_STRING letter = nullptr;
    EXPECT_EQ(PxGetDriveLetterOfDevice(device, &letter), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(IoCreateSymbolicLink(&rv, &rt), STATUS_SUCCESS);
    ASSERT_EQ(PxGetDriveLetterOfDevice(device, &letter), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(letter->Buffer, letter->Length / 2), u"R:");
    PxFreeString(&letter);
    // Without a mounted file system there is no volume, only the links.
    EXPECT_FALSE(PxGetMountedFileSystem(device));
    // Links are objects of their own and would outlive the devices that TearDown removes.
    IoDeleteSymbolicLink(&qv);
    IoDeleteSymbolicLink(&rv);
    PDEVICE_OBJECT unknown = Make(u"\\Device\\PxUnknown");
    PUNICODE_STRING dos = nullptr;
    EXPECT_EQ(PxGetDosName(unknown, TRUE, &dos), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dos, nullptr);
}

TEST_F(DeviceTest, TopDeviceOfFileAndOpenDevice) {
    PDEVICE_OBJECT device = Make(u"\\Device\\PxOpen");
    HANDLE handle = nullptr;
    ASSERT_EQ(PxOpenDevice(&handle, device), STATUS_SUCCESS);
    PVOID file = nullptr;
    ASSERT_EQ(PxReferenceObjectByHandle(handle, &file), STATUS_SUCCESS);
    EXPECT_EQ(PxGetTopDeviceOfFile(static_cast<PFILE_OBJECT>(file)), nullptr) << "not a storage device";
    EXPECT_EQ(PxGetNetworkDeviceOfFile(static_cast<PFILE_OBJECT>(file)), nullptr);
    // The object reference and the handle are independent, and each has to be given up.
    PxDereferenceObject(file);
    ZwClose(handle);

    std::u16string path = Path("");
    UNICODE_STRING view = View(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &view, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb;
    // SYNCHRONIZE is required along with the synchronous I/O option.
    ASSERT_EQ(ZwOpenFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, FILE_SHARE_READ,
                         FILE_SYNCHRONOUS_IO_NONALERT),
              STATUS_SUCCESS);
    ASSERT_EQ(PxReferenceObjectByHandle(handle, &file), STATUS_SUCCESS);
    PDEVICE_OBJECT top = PxGetTopDeviceOfFile(static_cast<PFILE_OBJECT>(file));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(NameOf(top), u"\\Device\\HarddiskVolume1");
    // The top device was returned with a reference of its own, apart from the one on the file.
    PxDereferenceObject(top);
    PxDereferenceObject(file);
    ZwClose(handle);
}

// No "\SystemRoot" here: the system volume comes from the setup key.
TEST_F(DeviceTest, SystemVolumeFromTheSetupKey) {
    EXPECT_EQ(PxFindSystemVolume(), nullptr) << "no setup key yet";
    std::u16string keyName = u"\\Registry\\Machine\\System\\Setup";
    UNICODE_STRING keyView = View(keyName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyView, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    std::u16string valueName = u"SystemPartition";
    UNICODE_STRING valueView = View(valueName);
    std::u16string partition = u"\\Device\\HarddiskVolume1";
    // The size is in bytes and includes the terminating zero: 23 characters plus one, times two,
    // is 48.
    ASSERT_EQ(ZwSetValueKey(key, &valueView, 0, REG_SZ, partition.data(), ULONG((partition.size() + 1) * 2)),
              STATUS_SUCCESS);
    PDEVICE_OBJECT device = PxFindSystemVolume();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(NameOf(device), partition);
    PxDereferenceObject(device);
    // Deleting goes through the open handle, so it precedes the close. A key left behind would
    // break the opening check of this test on another run.
    ZwDeleteKey(key);
    ZwClose(key);
}

TEST_F(DeviceTest, TaggedReferencesWhenPresent) {
    for (bool hide : {false, true}) {
        // Hides the releasing routine, yet the check below looks at the referencing one: an object
        // referenced with a tag must also be released with it, so losing one routine has to
        // disable both.
        tvnt::MmHideSystemRoutine("ObfDereferenceObjectWithTag", hide);
        PxInitSystemRoutines();
        EXPECT_EQ(PxSystemRoutines.ReferenceWithTag == nullptr, hide) << "the set is used only whole";
        PDEVICE_OBJECT device = Make(nullptr);
        EXPECT_EQ(PxReferenceObject(device), device);
        // Balances the reference above, so that the device can really go away when it is deleted.
        PxDereferenceObject(device);
        PxDetachDelete(&device);
    }
    tvnt::MmHideSystemRoutine("ObfDereferenceObjectWithTag", false);
    EXPECT_EQ(PxReferenceObject(nullptr), nullptr);
}

} // namespace
