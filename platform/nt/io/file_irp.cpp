// The IRPs of requests on open files. Each file keeps the block of its last finished
// request as a spare for the next one, as Windows keeps IRPs on lookaside lists: a thread
// that sends request after request on its own handle reuses one warm block and calls no
// allocator. The block has room after its stack locations for the MDL of a buffer of a
// few pages, which the request uses instead of an MDL of its own. A spare is poisoned
// while it waits, so a driver that touches a request after completing it still shows.
// The spare is taken and given back under the file's pending-request lock, in the same
// hold that puts the request on the file's list or takes it off.
#include <mutex>

#include "internal/poison.h"
#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// Buffers of up to 64 KiB, wherever they start.
constexpr ULONG kMdlPages = 17;
constexpr SIZE_T kMdlRoom = sizeof(MDL) + kMdlPages * sizeof(PFN_NUMBER);
static_assert(sizeof(IRP) % alignof(MDL) == 0 && sizeof(IO_STACK_LOCATION) % alignof(MDL) == 0,
              "the MDL after the stack locations is aligned");

PMDL RoomOf(PIRP irp) {
    return reinterpret_cast<PMDL>(reinterpret_cast<PUCHAR>(irp) + irp->Size);
}

SIZE_T BlockSize(PIRP irp) {
    return IoSizeOfIrp(irp->StackCount) + kMdlRoom;
}

// A spare that left its file, usable again (null stays null).
PIRP Unpoisoned(PIRP irp) {
    if (irp != nullptr) {
        UNPOISON(irp, sizeof(IRP)); // for its stack count
        UNPOISON(irp, BlockSize(irp));
    }
    return irp;
}

// The file's spare, taken from it (null when it has none). Under the file's lock.
PIRP TakeSpare(IoFileExtra *extra) {
    PIRP spare = extra->SpareIrp;
    extra->SpareIrp = nullptr;
    return Unpoisoned(spare);
}

// Initialises irp as a block of the file's own and puts the request on the file's list. Under
// the file's lock.
PIRP Started(IoFileExtra *extra, PIRP irp, USHORT size, CCHAR stackSize) {
    IoInitializeIrp(irp, size, stackSize);
    irp->AllocationFlags = IoIrpFileSpare;
    IoLinkFileRequest(extra, irp);
    return irp;
}

} // namespace

PIRP IoStartFileRequest(PFILE_OBJECT file, CCHAR stackSize) {
    if (stackSize <= 0)
        return nullptr;
    USHORT size = IoSizeOfIrp(stackSize);
    IoFileExtra *extra = IoExtra(file);
    PIRP stale = nullptr;
    {
        std::lock_guard guard(extra->PendingLock);
        PIRP irp = TakeSpare(extra);
        if (irp != nullptr && irp->StackCount == stackSize)
            return Started(extra, irp, size, stackSize);
        stale = irp; // the file's device stack changed since
    }
    if (stale != nullptr)
        ExFreePoolWithTag(stale, IoIrpTag);
    auto *irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size + kMdlRoom, IoIrpTag));
    if (irp == nullptr)
        return nullptr;
    std::lock_guard guard(extra->PendingLock);
    return Started(extra, irp, size, stackSize);
}

void IoEndFileRequest(PFILE_OBJECT file, PIRP irp) {
    IoFileExtra *extra = IoExtra(file);
    PIRP old = nullptr;
    {
        std::lock_guard guard(extra->PendingLock);
        IoUnlinkFileRequest(irp);
        irp->Type = 0; // a second completion is a bug check, or a sanitizer report while poisoned
        old = TakeSpare(extra);
        POISON(irp, BlockSize(irp));
        extra->SpareIrp = irp;
    }
    if (old != nullptr)
        ExFreePoolWithTag(old, IoIrpTag);
}

void IoDropFileIrp(PFILE_OBJECT file) {
    IoFileExtra *extra = IoExtra(file);
    PIRP spare = nullptr;
    {
        std::lock_guard guard(extra->PendingLock);
        spare = TakeSpare(extra);
    }
    if (spare != nullptr)
        ExFreePoolWithTag(spare, IoIrpTag);
}

PMDL IoFileIrpMdl(PIRP irp, PVOID buffer, ULONG length) {
    if (!(irp->AllocationFlags & IoIrpFileSpare) || irp->MdlAddress != nullptr ||
        ADDRESS_AND_SIZE_TO_SPAN_PAGES(buffer, length) > kMdlPages)
        return nullptr;
    PMDL mdl = RoomOf(irp);
    MmInitializeMdl(mdl, buffer, length);
    irp->MdlAddress = mdl;
    return mdl;
}

bool IoIsFileIrpMdl(PIRP irp, PMDL mdl) {
    return (irp->AllocationFlags & IoIrpFileSpare) && mdl == RoomOf(irp);
}

} // namespace tvnt::internal
