// The library's file layer: opening and creating files by path (drive paths are turned
// into their NT form first), positions, sizes, synchronous writes, a few queries and the
// existence test. Every open makes a kernel handle with synchronous I/O.
#pragma once

#include "pool_string.h"

#define PX_ACCESS_READ 0x100089u     // SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_EA | FILE_READ_DATA
#define PX_ACCESS_READ_DIR 0x1000A9u // the same with FILE_TRAVERSE and FILE_LIST_DIRECTORY
#define PX_OPEN_USE_ALLOCATION 0x1u  // PxOpenFile flags: pass the allocation size
#define PX_OPEN_CHECK_ACCESS 0x1u    // PxOpenFileForRead flags: check as for the requesting user

// Filled by PxQueryFileInfo.
typedef struct _PxFileInfo {
    ULONG Kind; // PX_FILE_*
    ULONG Reserved;
    ULONG64 FileIndex;
    ULONG Attributes;
    ULONG Links;
    ULONG64 CreationTime;
    ULONG64 LastAccessTime;
    ULONG64 LastWriteTime;
    ULONG64 ChangeTime;
    ULONG64 EndOfFile;
    ULONG64 AllocationSize;
    ULONG EaSize;
    USHORT ShortNameLength; // bytes
    WCHAR ShortName[12];
} PxFileInfo;

#define PX_FILE_DIRECTORY 0x1u
#define PX_FILE_DELETE_PENDING 0x2u

// Opens or creates path. FILE_OPEN and dispositions above FILE_OVERWRITE_IF need a handle
// out; the others may go without one (the file is made and closed at once). openOptions
// are IoCreateFile's (IO_FORCE_ACCESS_CHECK checks the caller's access).
NTSTATUS PxOpenFile(PCUNICODE_STRING path, PDEVICE_OBJECT hint, ULONG unused1, ULONG disposition,
                    ULONG64 allocationSize, ULONG unused2, ACCESS_MASK access, ULONG shareAccess, ULONG createOptions,
                    ULONG openOptions, ULONG flags, HANDLE *handle);
NTSTATUS PxOpenFileForRead(PCUNICODE_STRING path, HANDLE *handle, ULONG flags);
NTSTATUS PxOpenFileRaw(PCUNICODE_STRING path, ULONG unused, BOOLEAN fullAccess, ULONG shareAccess, HANDLE *handle,
                       PDEVICE_OBJECT hint);

NTSTATUS PxSetFilePosition(HANDLE handle, ULONG64 position);
NTSTATUS PxRewindFile(HANDLE handle);
NTSTATUS PxSetEndOfFile(HANDLE handle, ULONG64 size);
// Writes at the current position; a write that moves fewer bytes is STATUS_UNSUCCESSFUL.
NTSTATUS PxWriteFile(HANDLE handle, const VOID *buffer, ULONG length);
NTSTATUS PxGetFileSize(HANDLE handle, ULONG64 *size);
NTSTATUS PxQueryFileInfo(HANDLE handle, PxFileInfo *info);
// False only when the path or the file is not there; a file the caller may not open exists.
BOOLEAN PxFileExists(PCUNICODE_STRING path);
