/*
 * Removes a file through a handle: PxDeleteFile opens the path itself, lets PxDeleteFileByHandle
 * set the delete disposition on that handle, then closes it.
 */
#include "file_delete.h"

#include <nt/fs.h>

#include "file.h"

NTSTATUS PxDeleteFileByHandle(HANDLE handle) {
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    FILE_DISPOSITION_INFORMATION disposition;
    disposition.DeleteFile = TRUE;
    IO_STATUS_BLOCK iosb;
    return ZwSetInformationFile(handle, &iosb, &disposition, sizeof(disposition), FileDispositionInformation);
}

NTSTATUS PxDeleteFile(PCUNICODE_STRING path) {
    if (path == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = PxOpenFile(path, nullptr, 0, FILE_OPEN, 0, 0, DELETE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, IO_FORCE_ACCESS_CHECK, 0, &handle);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxDeleteFileByHandle(handle);
    // This close lets the file go once no other handle is open; the caller gets the status of the
    // marking.
    ZwClose(handle);
    return status;
}
