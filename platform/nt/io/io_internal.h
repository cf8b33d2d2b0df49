// The I/O manager's private records: what it keeps beside the documented device, file
// and IRP fields. Private to the kernel library.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "internal/ob.h"
#include "io/pending_lock.h"
#include "nt/io.h"
#include "nt/kernel.h"
#include "nt/ps.h"

namespace tvnt::internal {

constexpr ULONG IoIrpTag = MakePoolTag("Irp ");
constexpr ULONG IoBufferTag = MakePoolTag("IoBf");
constexpr SIZE_T IoBufferHeader = 16; // before a system buffer: the caller's output length
constexpr ULONG IoMiscTag = MakePoolTag("IoMs");

// Follows DEVOBJ_EXTENSION in the device's body.
struct IoDeviceExtra {
    DEVOBJ_EXTENSION Public;
    bool Deleted; // IoDeleteDevice ran: no new opens, no new attachments
};

// Follows FILE_OBJECT in the file's body.
struct IoFileExtra {
    bool Opened = false; // the device accepted IRP_MJ_CREATE: it gets cleanup and close
    bool CleanedUp = false;
    // The requests sent on the file that have not completed (linked by ThreadListEntry),
    // cancelled when its last handle closes.
    IoPendingLock PendingLock;
    LIST_ENTRY Pending;
    // The block of the last finished request sent on the file, for the next one (under
    // PendingLock).
    PIRP SpareIrp = nullptr;
};

inline IoDeviceExtra *IoExtra(PDEVICE_OBJECT device) {
    return reinterpret_cast<IoDeviceExtra *>(device->DeviceObjectExtension);
}
inline IoFileExtra *IoExtra(PFILE_OBJECT file) {
    return reinterpret_cast<IoFileExtra *>(file + 1);
}

// AllocationFlags of IRPs the I/O manager built: it owns their buffers and MDLs.
constexpr UCHAR IoIrpBuilt = 0x01;
// AllocationFlags: UserEvent is the event of an IoSyncWait.
constexpr UCHAR IoIrpSyncWait = 0x02;
// AllocationFlags: the block came from IoStartFileRequest and goes back to its file.
constexpr UCHAR IoIrpFileSpare = 0x04;

// An IRP for a request on file, its file's spare block when it has one, already on the
// file's list of pending requests; NULL when memory ran out. IoEndFileRequest takes the
// request off the list and gives its block back to the file (freeing the spare it
// replaces); IoDropFileIrp frees the spare of a file being deleted.
PIRP IoStartFileRequest(PFILE_OBJECT file, CCHAR stackSize);
void IoEndFileRequest(PFILE_OBJECT file, PIRP irp);
void IoDropFileIrp(PFILE_OBJECT file);
// The MDL kept in a file IRP's own block, initialised for the buffer and made the IRP's
// MdlAddress, when the IRP has none yet and the buffer spans few enough pages; else NULL.
PMDL IoFileIrpMdl(PIRP irp, PVOID buffer, ULONG length);
// mdl is the one in irp's own block: unlocked with the IRP, never freed on its own.
bool IoIsFileIrpMdl(PIRP irp, PMDL mdl);

// Requests on a file: tracked from sending to completion, so that closing the file's last
// handle (or ending the process that holds it) cancels what is still pending. The two inline
// steps run under the file's PendingLock.
inline void IoLinkFileRequest(IoFileExtra *extra, PIRP irp) {
    InsertTailList(&extra->Pending, &irp->ThreadListEntry);
}
inline void IoUnlinkFileRequest(PIRP irp) {
    if (irp->ThreadListEntry.Flink != &irp->ThreadListEntry) {
        RemoveEntryList(&irp->ThreadListEntry);
        InitializeListHead(&irp->ThreadListEntry);
    }
}
void IoUntrackFileRequest(PFILE_OBJECT file, PIRP irp);
void IoCancelFileRequests(PFILE_OBJECT file);

// The check that a dispatch routine answering STATUS_PENDING marked the IRP pending: the
// frame of one call of a dispatch routine, known until it returns, so that a completion
// on another thread can record the mark before the IRP is gone.
struct IoDispatchFrame {
    static constexpr size_t kNoSlot = ~size_t(0);
    PIO_STACK_LOCATION Location;
    PDEVICE_OBJECT Device;
    size_t Slot = kNoSlot;  // the frame's slot, or kNoSlot for one on the overflow list
    bool Completed = false; // overflow list only
    bool Marked = false;
    IoDispatchFrame *Next = nullptr;
};
void IoEnterDispatch(IoDispatchFrame &frame);
// Ends the call; a routine that answered STATUS_PENDING on a location nothing marks is a
// bug check, now or when the request completes there.
void IoLeaveDispatch(IoDispatchFrame &frame, PIRP irp, NTSTATUS status);
// The completion reached this location: a dispatch still running on it learns the mark,
// and one that already answered STATUS_PENDING is judged.
void IoNoteCompletion(PIRP irp, PIO_STACK_LOCATION location);

// A synchronous caller's wait for its own IRP. Whichever of the completion and the caller
// comes second decides: the completion signals the event only when the caller already
// waits, so a request completed inline takes no dispatcher lock.
struct IoSyncWait {
    static constexpr LONG Running = 0, Completed = 1, Waiting = 2;
    KEVENT Event;
    std::atomic<LONG> State{Running};
};

// Gives the I/O manager's object types their procedures (once).
void IoRegisterTypes();

// Completes a request that reached the top of its stack: copies buffered output back,
// unlocks and frees its MDLs, writes the status block, signals the event, frees the IRP.
void IoFinishRequest(PIRP irp);

// An IRP the I/O manager owns, for the calling thread, in kernel mode, reporting to the
// given status block and event; NULL when memory ran out.
PIRP IoNewThreadIrp(PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb);
// Sends an IRP the I/O manager owns to a device and, for synchronous callers, waits.
// The IRP must carry UserIosb and UserEvent.
NTSTATUS IoSendAndWait(PDEVICE_OBJECT device, PIRP irp, PKEVENT event, PIO_STATUS_BLOCK iosb);

// The create path shared by every open routine. mode is the mode the access check and the
// IRP's RequestorMode use.
NTSTATUS IoOpenFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK iosb,
                    PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                    ULONG options, PVOID eaBuffer, ULONG eaLength, ULONG ioOptions, PDEVICE_OBJECT hint,
                    KPROCESSOR_MODE mode);

// Offers an unmounted storage device to the registered file systems, newest first; the
// device stays unmounted (and is opened raw) when none recognises it.
void IoMountVolume(PDEVICE_OBJECT device);

// A referenced file object for a new open of a device, not yet sent to it.
NTSTATUS IoCreateFileObject(PDEVICE_OBJECT device, const std::u16string &remaining, PFILE_OBJECT related, ULONG options,
                            PFILE_OBJECT *file);

// The device's name, empty when it has none.
std::u16string IoDeviceName(PDEVICE_OBJECT device);

// Buffers of a control request by its transfer method, and of a read or write by the
// device's buffering flags; false when memory ran out.
bool IoSetControlBuffers(PIRP irp, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);
bool IoSetTransferBuffers(PIRP irp, PDEVICE_OBJECT device, bool read, PVOID buffer, ULONG length);

// The MDL slot of an IRP, for IoAllocateMdl.
PMDL *IoIrpMdlAddressSlot(IRP *irp);

} // namespace tvnt::internal
