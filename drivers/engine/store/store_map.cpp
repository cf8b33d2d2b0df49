// Mapping store memory and reaching it. Memory is mapped into system space; when system
// address space runs out it goes into the user space of the kept system process, and every
// access to it then happens attached to that process.
#include "store_internal.h"

namespace {

constexpr ULONG kMapPriority = NormalPagePriority | MdlMappingNoExecute;

// The process whose user space holds fallback mappings.
PEPROCESS KeptProcess() {
    return PsInitialSystemProcess;
}

// Attaches to the kept process for a user-space chunk unless it is the current one.
class ChunkAccess {
public:
    explicit ChunkAccess(const StoreChunk *chunk)
        : attached_((chunk->chunkFlags & STORE_CHUNK_USER_MAPPING) != 0 && PsGetCurrentProcess() != KeptProcess()) {
        if (attached_) {
            KeStackAttachProcess((PRKPROCESS)KeptProcess(), &state_);
        }
    }
    ~ChunkAccess() {
        if (attached_) {
            KeUnstackDetachProcess(&state_);
        }
    }
    ChunkAccess(const ChunkAccess &) = delete;
    ChunkAccess &operator=(const ChunkAccess &) = delete;

private:
    bool attached_;
    KAPC_STATE state_;
};

} // namespace

NTSTATUS StoreMapChunk(PMDL mdl, PVOID *address) {
    PVOID mapped = MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, *address, FALSE, kMapPriority);
    if (mapped != nullptr) {
        *address = mapped;
        return STATUS_SUCCESS;
    }
    bool attach = PsGetCurrentProcess() != KeptProcess();
    KAPC_STATE state;
    if (attach) {
        KeStackAttachProcess((PRKPROCESS)KeptProcess(), &state);
    }
    NTSTATUS status = PxMapMdl(mdl, address);
    if (attach) {
        KeUnstackDetachProcess(&state);
    }
    return status;
}

void StoreUnmapChunk(PMDL mdl, PVOID address) {
    if (address == nullptr) {
        return;
    }
    if (address >= MmSystemRangeStart) {
        MmUnmapLockedPages(address, mdl);
    } else {
        PxUnmapMdl(KeptProcess(), mdl, address);
    }
}

void StoreChunkCopyOut(const StoreChunk *chunk, ULONG offset, PVOID buffer, ULONG length, StoreCopyRoutine copy) {
    ChunkAccess access(chunk);
    copy(buffer, static_cast<const UCHAR *>(chunk->address) + offset, length);
}

void StoreChunkCopyIn(const StoreChunk *chunk, ULONG offset, const VOID *buffer, ULONG length, StoreCopyRoutine copy) {
    ChunkAccess access(chunk);
    copy(static_cast<UCHAR *>(chunk->address) + offset, buffer, length);
}

void StoreChunkZero(const StoreChunk *chunk, ULONG offset, ULONG length) {
    ChunkAccess access(chunk);
    RtlZeroMemory(static_cast<UCHAR *>(chunk->address) + offset, length);
}

void StoreCopyPlain(PVOID destination, const VOID *source, SIZE_T count) {
    RtlCopyMemory(destination, source, count);
}
