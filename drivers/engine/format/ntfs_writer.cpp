/*
 * Passes each write to the caller's routine with the caller's context. A fill goes through the
 * same path piece by piece, so the cursor follows it too.
 */
#include "ntfs_writer.h"

#include "format_env.h"

#define FMT_NTFS_FILL_PIECE 16384u

NTSTATUS FmtNtfsWrite(FmtNtfsWriter *writer, const VOID *buffer, ULONG length, ULONGLONG offset) {
    if (length == 0)
        return STATUS_SUCCESS;
    NTSTATUS status = writer->Write(writer->Context, const_cast<PVOID>(buffer), length, offset, FMT_MODE_WRITE);
    // A failed write leaves the cursor at the end of the last good one.
    if (NT_SUCCESS(status))
        writer->Cursor = offset + length;
    return status;
}

NTSTATUS FmtNtfsWriteFill(FmtNtfsWriter *writer, UCHAR value, ULONGLONG length, ULONGLONG offset) {
    ULONG pieceBytes = length < FMT_NTFS_FILL_PIECE ? static_cast<ULONG>(length) : FMT_NTFS_FILL_PIECE;
    FmtBuffer buffer(pieceBytes);
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    UCHAR *piece = buffer.Bytes();
    for (ULONG i = 0; i < pieceBytes; ++i)
        piece[i] = value;
    NTSTATUS status = STATUS_SUCCESS;
    // Stops at the first failing piece and returns its status.
    for (ULONGLONG done = 0; done < length && NT_SUCCESS(status);) {
        // The last piece is cut to what is left: 40000 bytes go out as 16384, 16384 and 7232.
        ULONG chunk = length - done < pieceBytes ? static_cast<ULONG>(length - done) : pieceBytes;
        status = FmtNtfsWrite(writer, piece, chunk, offset + done);
        done += chunk;
    }
    return status;
}
