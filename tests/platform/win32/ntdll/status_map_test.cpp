// The status a driver completes a request with becomes the Win32 error the caller reads.
#include <gtest/gtest.h>

#include "winternl.h"
#include "windows.h"

namespace {

// Name only labels failures. Error is the Win32 code RtlNtStatusToDosError must return for Status.
struct StatusCase {
    const char *Name;
    NTSTATUS Status;
    ULONG Error;
};

// Both tests walk this table. Several statuses may share an error: a missing name and a missing
// device both give 2, access denied and delete pending both give 5. The last row stands for
// statuses the map does not know, which give 317.
constexpr StatusCase kStatusCases[] = {
    {"success", STATUS_SUCCESS, ERROR_SUCCESS},
    {"access denied", STATUS_ACCESS_DENIED, 5},
    {"invalid parameter", STATUS_INVALID_PARAMETER, 87},
    {"name not found", STATUS_OBJECT_NAME_NOT_FOUND, 2},
    {"no such device", STATUS_NO_SUCH_DEVICE, 2},
    {"path not found", STATUS_OBJECT_PATH_NOT_FOUND, 3},
    {"invalid handle", STATUS_INVALID_HANDLE, 6},
    {"no memory", STATUS_NO_MEMORY, 8},
    {"buffer too small", STATUS_BUFFER_TOO_SMALL, 122},
    {"buffer overflow", STATUS_BUFFER_OVERFLOW, 234},
    {"device busy", STATUS_DEVICE_BUSY, 170},
    {"insufficient resources", STATUS_INSUFFICIENT_RESOURCES, 1450},
    {"write protected", STATUS_MEDIA_WRITE_PROTECTED, 19},
    {"not supported", STATUS_NOT_SUPPORTED, 50},
    {"device not ready", STATUS_DEVICE_NOT_READY, 21},
    {"sharing violation", STATUS_SHARING_VIOLATION, 32},
    {"lock conflict", STATUS_FILE_LOCK_CONFLICT, 33},
    {"disk full", STATUS_DISK_FULL, 112},
    {"name invalid", STATUS_OBJECT_NAME_INVALID, 123},
    {"name collision", STATUS_OBJECT_NAME_COLLISION, 183},
    {"file too large", STATUS_FILE_TOO_LARGE, 223},
    {"not found", STATUS_NOT_FOUND, 1168},
    {"implementation limit", (NTSTATUS)0xC000042BL, 1292},
    {"invalid device request", STATUS_INVALID_DEVICE_REQUEST, 1},
    {"invalid device state", STATUS_INVALID_DEVICE_STATE, 22},
    {"delete pending", STATUS_DELETE_PENDING, 5},
    {"invalid buffer size", STATUS_INVALID_BUFFER_SIZE, 1784},
    {"pending", STATUS_PENDING, 997},
    {"unknown status", (NTSTATUS)0xC0FFEE00L, 317},
};

TEST(StatusMap, EveryRowTranslates) {
    for (const StatusCase &c : kStatusCases)
        EXPECT_EQ(RtlNtStatusToDosError(c.Status), c.Error) << c.Name;
}

// Puts each status where a finished request leaves it, in Internal, and reads it back without
// waiting.
TEST(StatusMap, GetOverlappedResultSetsTheTranslatedError) {
    for (const StatusCase &c : kStatusCases) {
        OVERLAPPED overlapped{};
        // The cast through ULONG prevents sign extension: 0xC0000022 stays that value in 64 bits
        // instead of becoming 0xFFFFFFFFC0000022.
        overlapped.Internal = (ULONG_PTR)(ULONG)c.Status;
        DWORD bytes = 99;
        // A marker, so an error left over from the row before cannot pass for this row's.
        SetLastError(0xDEAD);
        BOOL ok = GetOverlappedResult(nullptr, &overlapped, &bytes, FALSE);
        // Has to come before NT_SUCCESS, because STATUS_PENDING is 0x103 and counts as a success
        // there. The error is also not the table's 997: a request still running is reported as
        // ERROR_IO_INCOMPLETE.
        if (c.Status == STATUS_PENDING) {
            EXPECT_FALSE(ok) << c.Name;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE) << c.Name;
        } else if (NT_SUCCESS(c.Status)) {
            EXPECT_TRUE(ok) << c.Name;
        } else {
            // Warnings land here too: STATUS_BUFFER_OVERFLOW is negative, so NT_SUCCESS rejects
            // it.
            EXPECT_FALSE(ok) << c.Name;
            EXPECT_EQ(GetLastError(), c.Error) << c.Name;
        }
        // InternalHigh is 0 in every row, and the count is written even when the call fails,
        // replacing the 99.
        EXPECT_EQ(bytes, 0u) << c.Name;
    }
}

} // namespace
