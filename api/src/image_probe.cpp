// Classifying an image file in the caller's own process, with the engine's image-format
// code over a binding that reads through Win32 and can never write.
#include <cstring>

#include "tvapi_internal.h"
#include "vd_context.h"

namespace tvapi {
namespace {

ULONG ProbeFileRead(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length) {
    OVERLAPPED at{};
    at.u.s.Offset = (DWORD)offset;
    at.u.s.OffsetHigh = (DWORD)(offset >> 32);
    DWORD read = 0;
    if (!ReadFile((HANDLE)context, buffer, length, &read, &at) || read != length)
        return VD_IO_ERROR;
    return VD_OK;
}

ULONG ProbeFileUnsupported(PVOID) {
    return VD_IO_ERROR;
}
ULONG ProbeFileNoWrite(PVOID, ULONGLONG, PCVOID, ULONG) {
    return VD_IO_ERROR;
}
ULONG ProbeFileNoSetSize(PVOID, ULONGLONG) {
    return VD_IO_ERROR;
}

ULONG ProbeFileSize(PVOID context, ULONGLONG *size) {
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx((HANDLE)context, &bytes))
        return VD_IO_ERROR;
    *size = (ULONGLONG)bytes.QuadPart;
    return VD_OK;
}

PVOID ProbeAlloc(PVOID, SIZE_T bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}
VOID ProbeFree(PVOID, PVOID block) {
    HeapFree(GetProcessHeap(), 0, block);
}

ULONG ProbeZero(PVOID, PVOID buffer, ULONG length) {
    std::memset(buffer, 0, length);
    return VD_OK;
}

// The image-format result as the probe reports it; unlike an open by the engine, "not a
// virtual disk" after a signature was seen is no answer of its own.
ULONG ProbeProblem(ULONG result) {
    return result == VD_NOT_VIRTUAL_DISK ? VD_PROBLEM_EARLY : VdProblemFromResult(result);
}

// Kind 1 or 2 from the signature, 0 for raw data and native images (their magic comes
// first, whatever their last sector holds).
ULONG ProbeKind(const VdIoOps &io) {
    ULONGLONG size = 0;
    UCHAR head[8];
    if (io.GetSize(io.Context, &size) != VD_OK || !VdProbeSignature(&io, size) ||
        io.Read(io.Context, 0, head, sizeof(head)) != VD_OK)
        return TVAPI_IMAGE_NOT_VIRTUAL_DISK;
    return std::memcmp(head, "vhdxfile", 8) == 0 ? TVAPI_IMAGE_VHDX : TVAPI_IMAGE_VHD;
}

void ProbeVirtualDisk(const VdIoOps &io, TvapiProbeResult *result) {
    VdDisk *disk = nullptr;
    ULONG r = VdParseHeaders(&io, &disk);
    VdPartitionInfo partition{};
    if (r == VD_OK)
        r = VdDetectPartition(disk, &partition);
    result->Problem = ProbeProblem(r);
    if (r == VD_OK) {
        result->DiskSize = disk->VirtualSize;
        result->DataSize = partition.Length;
        result->PartitionCount = partition.DataPartitions;
        if (partition.Kind != VD_PARTITION_NONE && partition.DataPartitions != 1) {
            result->Problem = VD_PROBLEM_PARTITIONS;
            result->DataSize = 0;
        }
    }
    VdFree(disk);
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiProbeImage(PCWSTR path, TvapiProbeResult *result) {
    if (!path || !result)
        return Fail(ERROR_INVALID_PARAMETER);
    std::memset(result, 0, sizeof(*result));
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    VdIoOps io{file,       ProbeFileRead, ProbeFileNoWrite, ProbeFileSize, ProbeFileNoSetSize, ProbeFileUnsupported,
               ProbeAlloc, ProbeFree,     ProbeZero};
    result->Kind = ProbeKind(io);
    if (result->Kind != TVAPI_IMAGE_NOT_VIRTUAL_DISK)
        ProbeVirtualDisk(io, result);
    KeepLastError keep;
    CloseHandle(file);
    return TRUE;
}
