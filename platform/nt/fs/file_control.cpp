/*
 * Keeps a table of reference-counted records, one per device and inode, and does the share-mode
 * arithmetic on them. An open turns its access and share flags into a ShareUse, which is checked
 * against the record's totals and added to them, and later subtracted again. The table owns a
 * record until it is detached; from then on the last dereference deletes it. Callers hold
 * FileControlLock() around the record functions, which take no lock themselves.
 */
#include "fs/file_control.h"

#include <map>
#include <memory>
#include <utility>

namespace tvnt::fs {
namespace {

std::map<std::pair<dev_t, ino_t>, std::unique_ptr<FileControl>> &Table() {
    static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<FileControl>> table;
    return table;
}

} // namespace

ShareUse ShareUseOf(ACCESS_MASK granted, ULONG shareAccess) {
    ShareUse use;
    use.Read = (granted & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
    use.Write = (granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    use.Delete = (granted & DELETE) != 0;
    use.SharedRead = (shareAccess & FILE_SHARE_READ) != 0;
    use.SharedWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
    use.SharedDelete = (shareAccess & FILE_SHARE_DELETE) != 0;
    return use;
}

std::mutex &FileControlLock() {
    static std::mutex lock;
    return lock;
}

FileControl *FileControlReference(dev_t device, ino_t inode) {
    auto &slot = Table()[{device, inode}];
    if (!slot) {
        slot = std::make_unique<FileControl>();
        slot->Device = device;
        slot->Inode = inode;
    }
    slot->References++;
    return slot.get();
}

void FileControlDereference(FileControl *fcb) {
    if (--fcb->References != 0)
        return;
    if (fcb->Detached)
        delete fcb;
    else
        Table().erase({fcb->Device, fcb->Inode});
}

void FileControlDetach(FileControl *fcb) {
    if (fcb->Detached)
        return;
    auto it = Table().find({fcb->Device, fcb->Inode});
    if (it != Table().end() && it->second.get() == fcb) {
        (void)it->second.release();
        Table().erase(it);
    }
    fcb->Detached = true;
}

NTSTATUS FileControlAddShare(FileControl *fcb, const ShareUse &use) {
    if (!use.Counted())
        return STATUS_SUCCESS;
    // A right is allowed only if every counted open shares it, that is, its shared total equals
    // OpenCount. After one reader sharing only read, OpenCount is 1 and SharedWrite 0, so a writer
    // fails on 0 < 1; a second reader that does not share read fails because Readers is 1.
    bool conflict = (use.Read && fcb->SharedRead < fcb->OpenCount) ||
                    (use.Write && fcb->SharedWrite < fcb->OpenCount) ||
                    (use.Delete && fcb->SharedDelete < fcb->OpenCount) || (fcb->Readers != 0 && !use.SharedRead) ||
                    (fcb->Writers != 0 && !use.SharedWrite) || (fcb->Deleters != 0 && !use.SharedDelete);
    if (conflict)
        return STATUS_SHARING_VIOLATION;
    fcb->OpenCount++;
    fcb->Readers += use.Read;
    fcb->Writers += use.Write;
    fcb->Deleters += use.Delete;
    fcb->SharedRead += use.SharedRead;
    fcb->SharedWrite += use.SharedWrite;
    fcb->SharedDelete += use.SharedDelete;
    return STATUS_SUCCESS;
}

// Needs the same use that was added, or the totals drift.
void FileControlRemoveShare(FileControl *fcb, const ShareUse &use) {
    if (!use.Counted())
        return;
    fcb->OpenCount--;
    fcb->Readers -= use.Read;
    fcb->Writers -= use.Write;
    fcb->Deleters -= use.Delete;
    fcb->SharedRead -= use.SharedRead;
    fcb->SharedWrite -= use.SharedWrite;
    fcb->SharedDelete -= use.SharedDelete;
}

} // namespace tvnt::fs
