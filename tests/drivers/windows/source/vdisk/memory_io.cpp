#include "memory_io.h"

#include <cstdlib>
#include <cstring>

namespace {

ULONG Read(PVOID c, ULONGLONG offset, PVOID buffer, ULONG length) {
    auto *f = static_cast<MemoryFile *>(c);
    if (offset > f->Data.size() || length > f->Data.size() - offset)
        return VD_IO_ERROR;
    if (length)
        std::memcpy(buffer, f->Data.data() + offset, length);
    return VD_OK;
}

ULONG Write(PVOID c, ULONGLONG offset, PCVOID buffer, ULONG length) {
    auto *f = static_cast<MemoryFile *>(c);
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
    for (ULONG i = 0; i < length; i++)
        static_cast<unsigned char *>(buffer)[i] = (unsigned char)(i * 37 + 11);
    return VD_OK;
}

} // namespace

VdIoOps MemoryFileOps(MemoryFile *file) {
    return VdIoOps{file, Read, Write, GetSize, SetSize, Flush, Allocate, Free, Fill};
}
