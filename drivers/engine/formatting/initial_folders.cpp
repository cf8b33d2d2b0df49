/*
 * Joins a device name and a folder into one path, climbs it recursively until an ancestor exists,
 * then creates the missing folders on the way back, parent before child.
 */
#include "file.h"
#include "formatting/format_mounted.h"
#include "paths.h"
#include "pool_string.h"

NTSTATUS FormattingCreateDirectory(PCUNICODE_STRING path) {
    if (path == nullptr || path->Length == 0 || path->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (PxFileExists(path)) {
        return STATUS_SUCCESS;
    }
    USHORT last = path->Length / sizeof(WCHAR);
    while (last > 0 && path->Buffer[last - 1] != u'\\') {
        --last;
    }
    if (last <= 1) {
        return STATUS_OBJECT_PATH_INVALID;
    }
    // The parent borrows path's buffer and leaves out the separator: for \A\B, last stops at 3 and
    // the parent is the two characters \A.
    UNICODE_STRING parent = {(USHORT)((last - 1) * sizeof(WCHAR)), (USHORT)((last - 1) * sizeof(WCHAR)), path->Buffer};
    NTSTATUS status = FormattingCreateDirectory(&parent);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // FILE_OPEN_IF also succeeds when the folder has appeared since the check above.
    return PxOpenFile(path, nullptr, 0, FILE_OPEN_IF, 0, 0, PX_ACCESS_READ_DIR, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      FILE_DIRECTORY_FILE, 0, 0, nullptr);
}

NTSTATUS FormattingCreateInitialFolders(PCUNICODE_STRING deviceName, PCUNICODE_STRING folder) {
    PUNICODE_STRING path = nullptr;
    NTSTATUS status = PxJoinPath(deviceName, folder, &path);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = FormattingCreateDirectory(path);
    if (!NT_SUCCESS(status)) {
        DbgPrint("tvengine: the initial folder %wZ is not made: 0x%08X\n", path, (unsigned)status);
    }
    PxFreeString(&path);
    return status;
}
