// IRP_MJ_CLEANUP (the last handle of a file object closed) and IRP_MJ_CLOSE (its last
// reference gone). A file marked for deletion goes when the last handle of any of its
// opens is cleaned up, through the directory the closing open was made in: the name
// that open found, never a name looked up again.
#include <fcntl.h>
#include <unistd.h>

#include "fs/host_fs.h"

namespace tvnt::fs {

NTSTATUS HostFsCleanup(PDEVICE_OBJECT, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    OpenFile *open = OpenOf(file);
    if (open == nullptr || open->Fcb == nullptr || open->CleanedUp)
        return HostFsComplete(irp, STATUS_SUCCESS);
    open->CleanedUp = true;
    FileControl *fcb = open->Fcb;
    bool deleteNow = false;
    {
        std::lock_guard guard(FileControlLock());
        FileControlRemoveShare(fcb, open->Share);
        if (open->DeleteOnClose && !open->Leaf.empty())
            fcb->DeletePending = true;
        fcb->Handles--;
        deleteNow = fcb->Handles == 0 && fcb->DeletePending && !fcb->Detached;
    }
    if (deleteNow) {
        struct stat now;
        int dir = open->Directory.Get();
        const char *leaf = open->Leaf.c_str();
        if (fstatat(dir, leaf, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == fcb->Device && now.st_ino == fcb->Inode)
            (void)unlinkat(dir, leaf, open->IsDirectory ? AT_REMOVEDIR : 0);
        std::lock_guard guard(FileControlLock());
        fcb->DeletePending = false;
        FileControlDetach(fcb);
    }
    file->Flags |= FO_CLEANUP_COMPLETE;
    return HostFsComplete(irp, STATUS_SUCCESS);
}

NTSTATUS HostFsClose(PDEVICE_OBJECT, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    OpenFile *open = OpenOf(file);
    if (open != nullptr) {
        if (open->Fcb != nullptr) {
            std::lock_guard guard(FileControlLock());
            if (!open->CleanedUp) { // closed without a cleanup: the share still counts
                FileControlRemoveShare(open->Fcb, open->Share);
                open->Fcb->Handles--;
            }
            FileControlDereference(open->Fcb);
        }
        delete open;
    }
    file->FsContext = nullptr;
    file->FsContext2 = nullptr;
    return HostFsComplete(irp, STATUS_SUCCESS);
}

} // namespace tvnt::fs
