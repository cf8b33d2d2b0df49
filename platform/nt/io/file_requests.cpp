// Requests pending on a file: each request the I/O manager sends on a file is on the
// file's list until it completes. When the file's last handle closes, whether its holder
// closed it or its process ended, every request still on the list is cancelled, as
// Windows cancels a closing handle's and an ending thread's requests.
#include "io/io_internal.h"

namespace tvnt::internal {

void IoUntrackFileRequest(PFILE_OBJECT file, PIRP irp) {
    IoFileExtra *extra = IoExtra(file);
    std::lock_guard guard(extra->PendingLock);
    IoUnlinkFileRequest(irp);
}

void IoCancelFileRequests(PFILE_OBJECT file) {
    IoFileExtra *extra = IoExtra(file);
    std::lock_guard guard(extra->PendingLock);
    // A request leaves the list when it completes, which the cancel routine may do right
    // here: look again from the start after each cancel. Each is cancelled once.
    while (true) {
        PIRP next = nullptr;
        for (PLIST_ENTRY entry = extra->Pending.Flink; entry != &extra->Pending; entry = entry->Flink) {
            PIRP irp = CONTAINING_RECORD(entry, IRP, ThreadListEntry);
            if (!__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST)) {
                next = irp;
                break;
            }
        }
        if (next == nullptr)
            return;
        IoCancelIrp(next);
    }
}

} // namespace tvnt::internal
