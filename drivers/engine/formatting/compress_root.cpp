#include "file.h"
#include "formatting/format_mounted.h"
#include "object_name.h"
#include "paths.h"
#include "pool_string.h"

namespace {

// Asks the file system to compress the open folder, then reads its attributes back: a file
// system may take the request and compress nothing.
NTSTATUS CompressFolder(HANDLE folder) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = ZwFsControlFile(folder, nullptr, nullptr, nullptr, &io, FSCTL_SET_COMPRESSION, &format,
                                      sizeof(format), nullptr, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    FILE_BASIC_INFORMATION basic = {};
    status = ZwQueryInformationFile(folder, &io, &basic, sizeof(basic), FileBasicInformation);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return (basic.FileAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

// Opens the root folder at its path and compresses it.
NTSTATUS CompressRootAt(PUNICODE_STRING root) {
    HANDLE folder = nullptr;
    // What the control and the attribute query need, and no more.
    ACCESS_MASK access = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    NTSTATUS status = PxOpenFile(root, nullptr, 0, FILE_OPEN, 0, 0, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_DIRECTORY_FILE, 0, 0, &folder);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CompressFolder(folder);
    ZwClose(folder);
    return status;
}

} // namespace

NTSTATUS FormattingCompressRoot(PDEVICE_OBJECT device) {
    PUNICODE_STRING name = nullptr;
    NTSTATUS status = PxGetObjectName(device, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING root = nullptr;
    status = PxJoinPath(name, nullptr, &root);
    PxFreeString(&name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CompressRootAt(root);
    // The create and start-up callers go on without compression: the log says so.
    if (!NT_SUCCESS(status)) {
        DbgPrint("tvengine: the root folder of %wZ is not compressed: 0x%08X\n", root, (unsigned)status);
    }
    PxFreeString(&root);
    return status;
}
