// The kernel binding: every platform failure becomes VD_IO_ERROR, a short transfer too.
#include "vd_kernel_io.h"

#include "vd_write.h"

#include "file.h"
#include "flush.h"
#include "pool.h"
#include "random.h"

namespace {

// Connects the portable disk code to the kernel's file, pool and random calls through the VdIoOps
// table. The file routines recover their handle from the binding's context, which must be a
// VdContext or null; without a handle, reads, writes and size changes end in VD_IO_ERROR.
// KernelOps itself holds a null context because it serves as a template: opening a disk copies it
// and points the copy at the new VdContext, and VdProbeHandle does the same with a context on its
// stack.
HANDLE FileOf(PVOID context) {
    return context ? static_cast<VdContext *>(context)->File : nullptr;
}

// The entries are positional, so they must stay in the field order of VdIoOps.
const VdIoOps KernelOps = {
    nullptr, VdIoRead, VdIoWrite, VdIoGetSize, VdIoSetSize, VdIoFlush, VdIoAllocate, VdIoFree, VdIoRandomFill,
};

} // namespace

ULONG VdIoRead(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length) {
    HANDLE file = FileOf(context);
    if (!file || !buffer)
        return VD_IO_ERROR;
    if (length == 0)
        return VD_OK;
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // No event is passed and the outcome is judged at once, so the handle has to be open for
    // synchronous I/O. A read across the end of the file can succeed with fewer bytes, hence the
    // comparison of Information with length.
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    return NT_SUCCESS(status) && io.Information == length ? VD_OK : VD_IO_ERROR;
}

ULONG VdIoWrite(PVOID context, ULONGLONG offset, PCVOID buffer, ULONG length) {
    HANDLE file = FileOf(context);
    if (!file || !buffer)
        return VD_IO_ERROR;
    if (length == 0)
        return VD_OK;
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS status =
        ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<PVOID>(buffer), length, &at, nullptr);
    return NT_SUCCESS(status) && io.Information == length ? VD_OK : VD_IO_ERROR;
}

ULONG VdIoGetSize(PVOID context, ULONGLONG *size) {
    ULONG64 bytes = 0;
    if (!size || !NT_SUCCESS(PxGetFileSize(FileOf(context), &bytes)))
        return VD_IO_ERROR;
    *size = bytes;
    return VD_OK;
}

ULONG VdIoSetSize(PVOID context, ULONGLONG size) {
    HANDLE file = FileOf(context);
    if (!file)
        return VD_IO_ERROR;
    return NT_SUCCESS(PxSetEndOfFile(file, size)) ? VD_OK : VD_IO_ERROR;
}

ULONG VdIoFlush(PVOID context) {
    return NT_SUCCESS(PxFlushFile(FileOf(context))) ? VD_OK : VD_IO_ERROR;
}

PVOID VdIoAllocate(PVOID, SIZE_T bytes) {
    // Paged pool may only be touched below DISPATCH_LEVEL, and this holds for the whole use of a
    // block.
    return PxAllocHook(bytes, PxTag("dvTV"), PagedPool);
}

VOID VdIoFree(PVOID, PVOID block) {
    // The hook gets the address of the parameter, so the caller's own pointer keeps its old value.
    PxFreeHook(&block);
}

ULONG VdIoRandomFill(PVOID, PVOID buffer, ULONG length) {
    auto *out = static_cast<UCHAR *>(buffer);
    for (ULONG at = 0; out && at < length; at += 8) {
        // The first draw has its own statement because two calls in one expression would have no
        // fixed order. A length of 10 takes two rounds, and the second uses only two of its eight
        // bytes.
        ULONG64 high = PxRandom32();
        ULONG64 value = high << 32 | PxRandom32();
        for (ULONG i = 0; i < 8 && at + i < length; ++i) {
            out[at + i] = static_cast<UCHAR>(value >> (8 * i));
        }
    }
    return VD_OK;
}

NTSTATUS VdOpen(HANDLE file, VdContext **context, ULONG *problem) {
    return VdOpenWithBinding(&KernelOps, file, context, problem);
}

NTSTATUS VdOpenWritable(HANDLE file, VdContext **context, ULONG *problem) {
    return VdOpenReplayingLog(&KernelOps, file, context, problem);
}

ULONG VdCreateOnFile(HANDLE file, ULONGLONG volumeSize, const UCHAR *firstSector, VdContext **context) {
    return VdCreateVhdx(&KernelOps, file, volumeSize, firstSector, context);
}

BOOLEAN VdProbeHandle(HANDLE file, ULONGLONG size) {
    // A context on the stack is enough for the binding to find the handle.
    VdContext probe = {};
    probe.File = file;
    probe.Io = KernelOps;
    probe.Io.Context = &probe;
    return VdProbeSignature(&probe.Io, size);
}

BOOLEAN VdProbeFile(PCUNICODE_STRING path, BOOLEAN checkAccess) {
    HANDLE file = nullptr;
    // A file that cannot be opened gives the same FALSE as one that is no image.
    if (!NT_SUCCESS(PxOpenFileForRead(path, &file, checkAccess ? PX_OPEN_CHECK_ACCESS : 0)))
        return FALSE;
    ULONG64 size = 0;
    // PxGetFileSize refuses a negative size.
    BOOLEAN answer = NT_SUCCESS(PxGetFileSize(file, &size)) && VdProbeHandle(file, size);
    ZwClose(file);
    return answer;
}
