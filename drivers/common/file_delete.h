// Deleting files. Every delete of a file that a user named goes through these two: the
// file is opened with the caller's access check and removed through that very handle, so
// a caller cannot get a file deleted that it could not delete itself, and a name swapped
// (link, rename, other file) after the open does not redirect the delete.
#pragma once

#include "pool_string.h"

// Marks the file of handle for deletion; it goes when the last handle to it closes. The
// handle must have been opened with DELETE access, under the access check of the caller
// the file belongs to (IO_FORCE_ACCESS_CHECK, as PxDeleteFile does, or a PxOpenFile with
// that option). Kernel handles opened without the check delete with kernel rights: use
// them only for files the driver made and never handed to a name the user controls.
NTSTATUS PxDeleteFileByHandle(HANDLE handle);

// Deletes the file path names, with the calling thread's access: the open is checked
// against the caller's token (IO_FORCE_ACCESS_CHECK; a system thread checks as SYSTEM).
// Only files, not directories (STATUS_FILE_IS_A_DIRECTORY). A link in the last place of
// the path is itself deleted, never its target. Drive paths are taken as PxOpenFile does.
NTSTATUS PxDeleteFile(PCUNICODE_STRING path);
