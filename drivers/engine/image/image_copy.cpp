// Copying an image file's data runs into another file, by block cloning where the file
// system has it and through a buffer where it has not.
#include "image/image_copy.h"

#include "image/image_file.h"
#include "pool.h"

namespace {

constexpr ULONG kRangesPerQuery = 64;
constexpr ULONG kCopyPiece = 1u << 20;

NTSTATUS Duplicate(HANDLE from, HANDLE to, ULONGLONG offset, ULONGLONG length) {
    DUPLICATE_EXTENTS_DATA range = {};
    range.FileHandle = from;
    range.SourceFileOffset.QuadPart = (LONGLONG)offset;
    range.TargetFileOffset.QuadPart = (LONGLONG)offset;
    range.ByteCount.QuadPart = (LONGLONG)length;
    IO_STATUS_BLOCK io = {};
    return ZwFsControlFile(to, nullptr, nullptr, nullptr, &io, FSCTL_DUPLICATE_EXTENTS_TO_FILE, &range, sizeof(range),
                           nullptr, 0);
}

NTSTATUS CopyThrough(HANDLE from, HANDLE to, ULONGLONG offset, ULONGLONG length, PVOID *buffer) {
    if (*buffer == nullptr) {
        *buffer = PxAllocHook(kCopyPiece, PX_TAG_COPY, PagedPool);
        if (*buffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONGLONG at = offset; at < offset + length && NT_SUCCESS(status);) {
        ULONG piece = (ULONG)(offset + length - at < kCopyPiece ? offset + length - at : kCopyPiece);
        status = ImgFileRead(from, at, *buffer, piece);
        if (NT_SUCCESS(status)) {
            status = ImgFileWrite(to, at, *buffer, piece);
        }
        at += piece;
    }
    return status;
}

} // namespace

NTSTATUS ImgFileCopyData(HANDLE from, HANDLE to, ULONGLONG length, const ImgFileRange *skip, ULONG skipCount) {
    if (from == nullptr || to == nullptr || (skip == nullptr && skipCount != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    // Once the file system has refused to share blocks it is not asked again.
    bool clone = true;
    auto copy = [&](ULONGLONG start, ULONGLONG end) {
        if (clone) {
            clone = NT_SUCCESS(Duplicate(from, to, start, end - start));
        }
        return clone ? STATUS_SUCCESS : CopyThrough(from, to, start, end - start, &buffer);
    };
    NTSTATUS status = STATUS_SUCCESS;
    ULONG next = 0; // the first skip range that does not end before the run
    FILE_ALLOCATED_RANGE_BUFFER ranges[kRangesPerQuery];
    for (ULONGLONG at = 0; at < length && NT_SUCCESS(status);) {
        ULONG count = 0;
        if (!NT_SUCCESS(ImgFileQueryData(from, at, length - at, ranges, kRangesPerQuery, &count))) {
            // A file system that cannot tell its runs: all of the rest is one run.
            ranges[0].FileOffset.QuadPart = (LONGLONG)at;
            ranges[0].Length.QuadPart = (LONGLONG)(length - at);
            count = 1;
        }
        for (ULONG i = 0; i < count && NT_SUCCESS(status); i++) {
            ULONGLONG start = (ULONGLONG)ranges[i].FileOffset.QuadPart;
            ULONGLONG end = start + (ULONGLONG)ranges[i].Length.QuadPart;
            end = end > length ? length : end;
            // The run less the skip ranges in it.
            for (ULONGLONG part = start; part < end && NT_SUCCESS(status);) {
                while (next < skipCount && skip[next].End <= part) {
                    next++;
                }
                if (next < skipCount && skip[next].Start <= part) {
                    part = skip[next].End;
                    continue;
                }
                ULONGLONG stop = next < skipCount && skip[next].Start < end ? skip[next].Start : end;
                status = copy(part, stop);
                part = stop;
            }
            at = end;
        }
        if (count < kRangesPerQuery) {
            break;
        }
    }
    if (buffer != nullptr) {
        PxFree(buffer);
    }
    return status;
}
