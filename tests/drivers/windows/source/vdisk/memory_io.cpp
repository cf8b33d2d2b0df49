/*
 * Backs the same I/O table with a byte vector, and offers a second in-memory source for volumes
 * that can report which ranges were written. MemoryVolume::Write keeps that list of runs sorted
 * and merged, and VolumeNextWritten depends on this order to find the next run in one pass.
 */
#include "memory_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

ULONG Read(PVOID c, ULONGLONG offset, PVOID buffer, ULONG length) {
    auto *f = static_cast<MemoryFile *>(c);
    // The offset is checked first so the subtraction cannot go below zero; adding offset and
    // length instead could wrap.
    if (offset > f->Data.size() || length > f->Data.size() - offset)
        return VD_IO_ERROR;
    if (length)
        std::memcpy(buffer, f->Data.data() + offset, length);
    return VD_OK;
}

ULONG Write(PVOID c, ULONGLONG offset, PCVOID buffer, ULONG length) {
    auto *f = static_cast<MemoryFile *>(c);
    // A write never grows the file; SetSize has to make room first.
    if (f->ReadOnly || offset > f->Data.size() || length > f->Data.size() - offset)
        return VD_IO_ERROR;
    f->Writes++;
    if (length)
        std::memcpy(f->Data.data() + offset, buffer, length);
    return VD_OK;
}

ULONG GetSize(PVOID c, ULONGLONG *size) {
    *size = static_cast<MemoryFile *>(c)->Data.size();
    return VD_OK;
}

ULONG SetSize(PVOID c, ULONGLONG size) {
    auto *f = static_cast<MemoryFile *>(c);
    if (f->ReadOnly || size > (1ull << 31))
        return VD_IO_ERROR;
    f->Data.resize(size);
    return VD_OK;
}

ULONG Flush(PVOID) {
    return VD_OK;
}
PVOID Allocate(PVOID, SIZE_T bytes) {
    return std::malloc(bytes);
}
VOID Free(PVOID, PVOID block) {
    std::free(block);
}

ULONG Fill(PVOID, PVOID buffer, ULONG length) {
    // Repeatable in place of random: the bytes start 11, 48, 85.
    for (ULONG i = 0; i < length; i++)
        static_cast<unsigned char *>(buffer)[i] = (unsigned char)(i * 37 + 11);
    return VD_OK;
}

} // namespace

VdIoOps MemoryFileOps(MemoryFile *file) {
    return VdIoOps{file, Read, Write, GetSize, SetSize, Flush, Allocate, Free, Fill};
}

namespace {

ULONG VolumeRead(PVOID c, ULONGLONG offset, PVOID buffer, ULONG length) {
    auto *v = static_cast<MemoryVolume *>(c);
    if (offset > v->Data.size() || length > v->Data.size() - offset)
        return VD_IO_ERROR;
    std::memcpy(buffer, v->Data.data() + offset, length);
    return VD_OK;
}

ULONG VolumeNextWritten(PVOID c, ULONGLONG from, ULONGLONG *start, ULONGLONG *end) {
    auto *v = static_cast<MemoryVolume *>(c);
    // With runs 0-512 and 1024-2048, from = 1500 gives 1500-2048, and from = 2048 gives
    // VD_OUTSIDE, meaning nothing more was written.
    for (const auto &run : v->Runs)
        if (run.second > from) {
            *start = run.first > from ? run.first : from;
            *end = run.second;
            return VD_OK;
        }
    return VD_OUTSIDE;
}

VOID VolumeWrote(PVOID c, ULONG bytes) {
    static_cast<MemoryVolume *>(c)->Wrote += bytes;
}

} // namespace

void MemoryVolume::Write(ULONGLONG offset, const std::vector<unsigned char> &bytes) {
    std::memcpy(Data.data() + offset, bytes.data(), bytes.size());
    // Widens the run to whole sectors: 100 bytes at offset 700 become 512-1024.
    ULONGLONG first = offset / 512 * 512, last = (offset + bytes.size() + 511) / 512 * 512;
    Runs.push_back({first, last});
    std::sort(Runs.begin(), Runs.end());
    std::vector<std::pair<ULONGLONG, ULONGLONG>> merged;
    for (const auto &run : Runs)
        if (!merged.empty() && run.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, run.second);
        else
            merged.push_back(run);
    Runs = merged;
}

VdVolumeSource MemoryVolumeSource(MemoryVolume *volume) {
    // An untracked volume passes null here, so it offers no list of written ranges.
    return {volume, volume->Data.size(), VolumeRead, volume->Tracked ? VolumeNextWritten : nullptr, VolumeWrote};
}
