// What the formatter and the other callers read of a backend.
#include "store_internal.h"

ULONGLONG StoreGetSize(const TvBackend *backend) { return (ULONGLONG)ReadNoFence64(&backend->size); }

USHORT StoreGetSectorSize(const TvBackend *backend) { return backend->sectorSize; }

void StoreSetWriteProtected(TvBackend *backend, BOOLEAN on) {
    if (on) {
        InterlockedOr(&backend->flags, BACKEND_WRITE_PROTECTED);
    } else {
        InterlockedAnd(&backend->flags, ~(LONG)BACKEND_WRITE_PROTECTED);
    }
}
