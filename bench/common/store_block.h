// One block moved between a buffer and a store, as the benchmarks call the store directly.
#pragma once

#include "image/backend.h"

inline bool BenchStoreBlock(TvBackend *backend, ULONG blockSize, bool write, ULONGLONG block, UCHAR *buffer) {
    StoreStatusBlock status = {};
    if (write) {
        StoreWrite(backend->store, 0, buffer, block * blockSize, blockSize, &status, StoreCopyPlain);
    } else {
        StoreRead(backend->store, buffer, block * blockSize, blockSize, &status, StoreCopyPlain);
    }
    return NT_SUCCESS(status.Status) && status.Information == blockSize;
}
