/*
 * Maps a Linux errno to an NTSTATUS with one switch and no state. Callers must pass errno before
 * another call can overwrite it, and must replace the result where the place of the failure
 * matters: ENOENT becomes a missing name here, while ResolveHostName itself reports a missing
 * directory on the way as a missing path.
 */
#include "fs/host_status.h"

#include <cerrno>

namespace tvnt::fs {

NTSTATUS StatusFromErrno(int error) {
    switch (error) {
    case 0:
        return STATUS_SUCCESS;
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    // An exhausted quota looks like a full disk to the caller.
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    case EFBIG:
        return STATUS_FILE_TOO_LARGE;
    case ENAMETOOLONG:
        return STATUS_NAME_TOO_LONG;
    case ENOTEMPTY:
        return STATUS_DIRECTORY_NOT_EMPTY;
    case EROFS:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case EMFILE:
    case ENFILE:
        return STATUS_TOO_MANY_OPENED_FILES;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case EOPNOTSUPP:
        return STATUS_NOT_SUPPORTED;
    case EBUSY:
        return STATUS_SHARING_VIOLATION;
    case ELOOP: // a link where none may be: someone changed the name under us
        return STATUS_ACCESS_DENIED;
    case EIO:
        return STATUS_IO_DEVICE_ERROR;
    default:
        return STATUS_UNEXPECTED_IO_ERROR;
    }
}

} // namespace tvnt::fs
