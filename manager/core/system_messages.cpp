/*
 * Gives English texts for Win32 error codes and NTSTATUS values from a fixed table, without asking
 * the system for a message. SystemErrorText searches the table; NtStatusText first converts its
 * status to a Win32 code and then takes the same path, so both kinds of error read alike. There is
 * no state and no required order of calls, and a code outside the table still yields a text that
 * shows its number.
 */
#include "system_messages.h"

#include <winerror.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>

namespace mgr {
namespace {

// One row of the table. Text points at a string literal, so it needs no owner and stays valid for
// the life of the program.
struct MessageEntry {
    ULONG Code;
    const char *Text;
};

// The codes the engine, its access library and the host's file calls report.
constexpr MessageEntry kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_SECTOR_NOT_FOUND, "The drive cannot find the sector requested."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_ALREADY_ASSIGNED, "The local device name is already in use."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_LABEL_TOO_LONG, "The volume label you entered exceeds the label character limit of the target file system."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application "
                              "request."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_UNRECOGNIZED_VOLUME, "The volume does not contain a recognized file system."},
    {ERROR_FILE_INVALID, "The volume for a file has been externally altered so that the opened file is no longer "
                         "valid."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_IMPLEMENTATION_LIMIT, "The requested operation exceeds an implementation limit."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_INTERNAL_ERROR, "An internal error occurred."},
    {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable."},
    {ERROR_DISK_CORRUPT, "The disk structure is corrupted and unreadable."},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_DEVICE_REMOVED, "The device has been removed."},
    {ERROR_UNRECOGNIZED_MEDIA, "The disk media is not recognized. It may not be formatted."},
    {ERROR_OBJECT_NOT_FOUND, "The object identifier does not represent a valid object."},
    {ERROR_DEVICE_NOT_AVAILABLE, "The device is not ready for use."},
};

} // namespace

// Expects a Win32 code, not an errno value, since the two number spaces overlap: EACCES is 13 on
// Linux, and 13 here is ERROR_INVALID_DATA, which would read "The data is invalid." The caller
// gets its own copy of the text.
std::string SystemErrorText(ULONG code) {
    // A plain search from the top, so rows may stand in any order; if a code were listed twice,
    // the first row would win.
    for (const MessageEntry &entry : kMessages)
        if (entry.Code == code)
            return entry.Text;
    // The number is printed as unsigned decimal. An NTSTATUS passed here by mistake, such as
    // 0xC0000022, would show as "Unknown error 3221225506."
    return "Unknown error " + std::to_string(code) + ".";
}

// For native calls, which report an NTSTATUS. STATUS_ACCESS_DENIED, for example, becomes
// ERROR_ACCESS_DENIED and reads "Access is denied."
std::string NtStatusText(NTSTATUS status) {
    // Many statuses can map to one Win32 code, so the text may be less exact than the status; log
    // the status itself where the difference matters. One without a mapping becomes
    // ERROR_MR_MID_NOT_FOUND, 317, which has no row and reads "Unknown error 317."
    return SystemErrorText(RtlNtStatusToDosError(status));
}

} // namespace mgr
