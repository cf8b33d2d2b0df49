// The open path: the name is looked up through directories and links to a device; the
// rest of the name goes to the device's create in FileObject->FileName. The device's
// security descriptor is checked for opens of the device itself and for devices that
// ask for it (FILE_DEVICE_SECURE_OPEN).
#include "io/io_internal.h"
#include "nt/se.h"
#include "ob/namespace.h"

namespace tvnt::internal {
namespace {

// Access that does not touch a volume's data: such an open of a mounted storage device
// goes to the device itself, not to the file system.
constexpr ACCESS_MASK AttributeAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE | READ_CONTROL;

// Decides what the device's own descriptor allows. Kernel mode receives the desired mask
// unchanged; for user mode SeAccessCheck weighs the descriptor against the subject captured in the
// access state and fills in both *granted and the returned status.
NTSTATUS CheckDeviceAccess(PDEVICE_OBJECT device, PACCESS_STATE state, ACCESS_MASK desired, KPROCESSOR_MODE mode,
                           ACCESS_MASK *granted) {
    *granted = desired;
    if (mode == KernelMode)
        return STATUS_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOLEAN allocated = FALSE;
    NTSTATUS status = ObGetObjectSecurity(device, &descriptor, &allocated);
    // A successful query without a descriptor returns success with *granted still equal to
    // desired; a failed query fails the open.
    if (!NT_SUCCESS(status) || descriptor == nullptr)
        return status;
    PPRIVILEGE_SET privileges = nullptr;
    // Starts as a denial, so only SeAccessCheck can turn the answer into success.
    NTSTATUS access = STATUS_ACCESS_DENIED;
    // FALSE says that the caller has not locked the subject context; the 0 says that no rights
    // were granted beforehand.
    SeAccessCheck(descriptor, &state->SubjectSecurityContext, FALSE, desired, 0, &privileges,
                  IoGetFileObjectGenericMapping(), mode, granted, &access);
    if (privileges != nullptr)
        SeFreePrivileges(privileges);
    // The descriptor goes back together with its allocated flag, which tells the release how it
    // was obtained.
    ObReleaseObjectSecurity(descriptor, allocated);
    return access;
}

} // namespace

// Common path of the create and open routines below: validate, find the device, check access,
// build a file object, send IRP_MJ_CREATE and wait, then insert a handle. The device, the related
// file and the new file object are each held by a reference of this call, dropped on the way out;
// after success the handle's own reference keeps the file object alive.
NTSTATUS IoOpenFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK iosb,
                    PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                    ULONG options, PVOID eaBuffer, ULONG eaLength, ULONG ioOptions, PDEVICE_OBJECT hint,
                    KPROCESSOR_MODE mode) {
    *handle = nullptr;
    if (attributes == nullptr || iosb == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Rejects contradictory pairs, such as directory with non-directory, and synchronous I/O
    // without SYNCHRONIZE, which waiting on the file needs. Nothing is referenced yet, so these
    // returns need no cleanup.
    if (disposition > FILE_MAXIMUM_DISPOSITION || (options & ~FILE_VALID_OPTION_FLAGS) ||
        (shareAccess & ~FILE_SHARE_VALID_FLAGS) ||
        ((options & FILE_DIRECTORY_FILE) && (options & FILE_NON_DIRECTORY_FILE)) ||
        ((options & FILE_SYNCHRONOUS_IO_ALERT) && (options & FILE_SYNCHRONOUS_IO_NONALERT)) ||
        ((options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) && !(access & SYNCHRONIZE)))
        return STATUS_INVALID_PARAMETER;
    IoRegisterTypes();
    // Raising the mode to UserMode makes CheckDeviceAccess run its check for a kernel caller too,
    // and the IRP carries the same mode to the driver.
    if ((ioOptions & IO_FORCE_ACCESS_CHECK) || (attributes->Attributes & OBJ_FORCE_ACCESS_CHECK))
        mode = UserMode;

    // A relative open from a file continues on that file's device.
    PFILE_OBJECT related = nullptr;
    PDEVICE_OBJECT device = nullptr;
    std::u16string remaining;
    NTSTATUS status;
    // The root is tried as a file handle first. If it is something else, such as an object
    // directory, the reference fails and the namespace lookup below resolves the name relative to
    // it.
    if (attributes->RootDirectory != nullptr &&
        NT_SUCCESS(ObReferenceObjectByHandle(attributes->RootDirectory, 0, *IoFileObjectType, KernelMode,
                                             (PVOID *)&related, nullptr))) {
        device = related->DeviceObject;
        // Takes a reference of its own, so that release can drop the device the same way whichever
        // branch found it.
        ObfReferenceObject(device);
        remaining = ObToString(attributes->ObjectName);
    } else {
        PVOID object = nullptr;
        status = ObLookupObjectName(attributes->ObjectName, attributes->RootDirectory, attributes->Attributes, &object,
                                    &remaining);
        if (!NT_SUCCESS(status))
            return status;
        // The lookup can end at an object of another type; its reference must be dropped here,
        // since release does not exist yet.
        if (ObHeader(object)->Type != *IoDeviceObjectType) {
            ObfDereferenceObject(object);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        device = static_cast<PDEVICE_OBJECT>(object);
    }
    // From here on, every return has to call this exactly once. It leaves out the access state and
    // the file object, which the later exits drop themselves.
    auto release = [&] {
        if (related != nullptr)
            ObfDereferenceObject(related);
        ObfDereferenceObject(device);
    };
    // The name is reachable from IoCreateDevice on, so the creator may be clearing the
    // flag right now: read it atomically, and what it made ready is seen once it is clear.
    bool initializing = __atomic_load_n(&device->Flags, __ATOMIC_ACQUIRE) & DO_DEVICE_INITIALIZING;
    // Read before the release, which may take the last reference on a deleted device.
    const bool deleted = IoExtra(device)->Deleted;
    // Deletion wins when both hold. The saved flags are used after release because the device may
    // be gone by then.
    if (deleted || initializing) {
        release();
        return deleted ? STATUS_DELETE_PENDING : STATUS_NO_SUCH_DEVICE;
    }

    // Lives on this stack while the IRP points to it, which works because the create is waited
    // for. Once it is set up, each exit must pass through SeDeleteAccessState.
    ACCESS_STATE state;
    status = SeCreateAccessState(&state, nullptr, access, IoGetFileObjectGenericMapping());
    if (!NT_SUCCESS(status)) {
        release();
        return status;
    }
    // Without a device check the requested mask stands as granted, and the driver judges the open
    // by the IRP's RequestorMode and access state.
    ACCESS_MASK granted = access;
    // An open of the device itself is checked, as is a name below it if the device asks for that.
    // A relative open skips the check, whatever the characteristics say.
    bool deviceChecked =
        related == nullptr && (remaining.empty() || (device->Characteristics & FILE_DEVICE_SECURE_OPEN));
    if (deviceChecked)
        status = CheckDeviceAccess(device, &state, access, mode, &granted);
    PFILE_OBJECT file = nullptr;
    // If no check ran, status is still the success of SeCreateAccessState, so the file object is
    // created in that case too.
    if (NT_SUCCESS(status))
        status = IoCreateFileObject(device, remaining, related, options, &file);
    if (!NT_SUCCESS(status)) {
        SeDeleteAccessState(&state);
        release();
        return status;
    }
    // Tests the requested access, not the granted one: FILE_READ_ATTRIBUTES | SYNCHRONIZE leaves
    // no bit after the mask and opens the device directly, while adding FILE_READ_DATA leaves one
    // and does not.
    if (related == nullptr && remaining.empty() && (access & ~AttributeAccess) == 0 && device->Vpb != nullptr)
        file->Flags |= FO_DIRECT_DEVICE_OPEN;
    // The first open of a file on a volume mounts its file system; an open of the device
    // itself reaches the file system only once one is mounted.
    if (device->Vpb != nullptr && related == nullptr && !remaining.empty())
        IoMountVolume(device);
    // Comes after the mount attempt, to see a volume mounted just now, and before
    // IoGetRelatedDeviceObject chooses the target from the file object.
    if (device->Vpb != nullptr && (device->Vpb->Flags & VPB_MOUNTED) && !(file->Flags & FO_DIRECT_DEVICE_OPEN))
        file->Vpb = device->Vpb;
    // Execute alone counts as read access, and append alone as write access below.
    file->ReadAccess = (granted & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
    file->WriteAccess = (granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    file->DeleteAccess = (granted & DELETE) != 0;
    file->SharedRead = (shareAccess & FILE_SHARE_READ) != 0;
    file->SharedWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
    file->SharedDelete = (shareAccess & FILE_SHARE_DELETE) != 0;

    // A hint replaces the top of the device stack as the target, so drivers attached above the
    // hinted device do not see this create.
    PDEVICE_OBJECT target = hint != nullptr ? hint : IoGetRelatedDeviceObject(file);
    KEVENT event;
    IO_STATUS_BLOCK result{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoNewThreadIrp(target, &event, &result);
    // The file object is dropped before release lets go of the device it was created on; the
    // normal exit keeps the same order.
    if (irp == nullptr) {
        SeDeleteAccessState(&state);
        ObfDereferenceObject(file);
        release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IO_SECURITY_CONTEXT security{attributes->SecurityQualityOfService, &state, access, options};
    irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
    irp->RequestorMode = mode;
    // The caller's buffer is passed on as it is, not copied, so it has to stay valid until the
    // create completes.
    irp->AssociatedIrp.SystemBuffer = eaBuffer;
    if (allocationSize != nullptr)
        irp->Overlay.AllocationSize = *allocationSize;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    // Names are case-sensitive unless the caller asked otherwise. OBJ_FORCE_ACCESS_CHECK changes
    // only the mode; the stack flag needs IO_FORCE_ACCESS_CHECK.
    next->Flags = (attributes->Attributes & OBJ_CASE_INSENSITIVE ? 0 : SL_CASE_SENSITIVE) |
                  (mode == UserMode && (ioOptions & IO_FORCE_ACCESS_CHECK) ? SL_FORCE_ACCESS_CHECK : 0);
    next->Parameters.Create.SecurityContext = &security;
    // The disposition takes the top byte and the options the lower 24 bits: FILE_OPEN (1) with
    // FILE_NON_DIRECTORY_FILE (0x40) gives 0x01000040.
    next->Parameters.Create.Options = (disposition << 24) | (options & FILE_VALID_OPTION_FLAGS);
    next->Parameters.Create.FileAttributes = (USHORT)fileAttributes;
    next->Parameters.Create.ShareAccess = (USHORT)shareAccess;
    next->Parameters.Create.EaLength = eaLength;
    next->FileObject = file;
    status = IoSendAndWait(target, irp, &event, &result);
    // A file system that settled the access (nothing left desired) answers MAXIMUM_ALLOWED
    // with the rights it granted: the handle gets those, within what the device's own
    // check gave, and no more.
    if (NT_SUCCESS(status) && (access & MAXIMUM_ALLOWED) && state.RemainingDesiredAccess == 0) {
        // If the file system granted 0x1F01FF but the device check gave a user-mode caller
        // 0x120089, the handle gets 0x120089.
        ACCESS_MASK settled = state.PreviouslyGrantedAccess;
        if (deviceChecked && mode == UserMode)
            settled &= granted;
        granted = settled;
    }
    // Must follow the block above, which still reads the rights recorded in the state.
    SeDeleteAccessState(&state);
    *iosb = result;
    if (NT_SUCCESS(status)) {
        // Records that the driver accepted the create; it stays set even if inserting the handle
        // fails next.
        IoExtra(file)->Opened = true;
        // Only these two attributes concern the handle; the others steered the lookup and the
        // create. A failure here replaces the driver's status in the caller's status block.
        status = ObInsertHandle(file, granted, attributes->Attributes & (OBJ_KERNEL_HANDLE | OBJ_INHERIT), handle);
        if (NT_SUCCESS(status))
            file->Flags |= FO_HANDLE_CREATED;
        else
            iosb->Status = status;
    }
    // Drops the creation reference. With a handle inserted the file object lives on; without one,
    // nothing here holds it any more.
    ObfDereferenceObject(file);
    release();
    return status;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

// Only plain files and devices are supported: pipe and mailslot types are refused, so
// InternalParameters is not used. The call runs as KernelMode unless Options or the object
// attributes force the check.
NTSTATUS IoCreateFileSpecifyDeviceObjectHint(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                                             POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                                             PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                                             ULONG Disposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength,
                                             CREATE_FILE_TYPE CreateFileType, PVOID InternalParameters, ULONG Options,
                                             PVOID DeviceObject) {
    if (CreateFileType != CreateFileTypeNone)
        return STATUS_NOT_SUPPORTED;
    return IoOpenFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize, FileAttributes,
                      ShareAccess, Disposition, CreateOptions, EaBuffer, EaLength, Options,
                      static_cast<PDEVICE_OBJECT>(DeviceObject), KernelMode);
}

NTSTATUS IoCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG Disposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength,
                      CREATE_FILE_TYPE CreateFileType, PVOID InternalParameters, ULONG Options) {
    return IoCreateFileSpecifyDeviceObjectHint(
        FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize, FileAttributes, ShareAccess,
        Disposition, CreateOptions, EaBuffer, EaLength, CreateFileType, InternalParameters, Options, nullptr);
}

// Opens as the kernel whatever the calling thread's previous mode, so the device's descriptor is
// consulted only under OBJ_FORCE_ACCESS_CHECK.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    return IoOpenFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize, FileAttributes,
                      ShareAccess, CreateDisposition, CreateOptions, EaBuffer, EaLength, 0, nullptr, KernelMode);
}

// The caller's own mode: a request from a user process is checked against the device.
NTSTATUS NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
    KPROCESSOR_MODE mode = ExGetPreviousMode();
    // A user caller must not place handles in the kernel's table. The bit is cleared in the
    // caller's own structure; null attributes are left for IoOpenFile to reject.
    if (mode == UserMode && ObjectAttributes != nullptr)
        ObjectAttributes->Attributes &= ~OBJ_KERNEL_HANDLE;
    return IoOpenFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, AllocationSize, FileAttributes,
                      ShareAccess, CreateDisposition, CreateOptions, EaBuffer, EaLength, 0, nullptr, mode);
}

// FILE_OPEN opens only what exists, so the allocation size, file attributes and extended
// attributes have no use and are passed empty.
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0, ShareAccess, FILE_OPEN,
                        OpenOptions, nullptr, 0);
}

// Opens the name briefly to obtain pointers. On success the caller owns one reference, on the file
// object, and must drop it; the device comes back without a reference of its own. On failure both
// outputs are null.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT *FileObject,
                                  PDEVICE_OBJECT *DeviceObject) {
    *FileObject = nullptr;
    *DeviceObject = nullptr;
    OBJECT_ATTRIBUTES attributes;
    // A kernel handle keeps the temporary handle out of the current process's table.
    InitializeObjectAttributes(&attributes, ObjectName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwOpenFile(&handle, DesiredAccess, &attributes, &iosb, 0, FILE_NON_DIRECTORY_FILE);
    if (!NT_SUCCESS(status))
        return status;
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr);
    if (NT_SUCCESS(status)) {
        *FileObject = static_cast<PFILE_OBJECT>(object);
        *DeviceObject = IoGetRelatedDeviceObject(*FileObject);
    }
    // Closed only after the reference is taken, since the handle was what kept the file object
    // alive; it is closed when referencing failed as well.
    ZwClose(handle);
    return status;
}

} // extern "C"
