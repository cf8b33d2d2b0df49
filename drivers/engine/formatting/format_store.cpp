#include "formatting/format_store.h"

#include "protocol/bit_words.h"
#include "store/store_api.h"

NTSTATUS FormattingCheckStore(TvStore *store, ULONG spec, PCSTR label, ULONGLONG offset, ULONGLONG length) {
    if (store == nullptr || (spec & 0xFFFF) > TV_FS_EXFAT) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG size = StoreGetSize(store);
    if (offset > size || length > size - offset) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length == 0) {
        length = size - offset;
    }
    return FmtCheckRange(spec, StoreGetSectorSize(store), length, label);
}

NTSTATUS FormattingFormatStore(TvStore *store, ULONG options, ULONG spec, PCSTR label, ULONGLONG offset,
                               ULONGLONG length) {
    // The whole plan is checked before the zero-fill: a request that will be refused leaves
    // the range as it was.
    NTSTATUS status = FormattingCheckStore(store, spec, label, offset, length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (length == 0) {
        length = StoreGetSize(store) - offset;
    }
    // Only the formatter's own writes reach the store while it works.
    StoreSetWriteProtected(store, TRUE);
    if (options & FORMATTING_OPTION_ZERO_FILL) {
        // A save or reclaim holding the store ends in bounded time: the zero-fill waits for
        // it. A walk refused as busy has written nothing.
        ULONG tries = 0;
        do {
            status = StoreForEachRange(store, STORE_RANGE_NO_READ, offset, length, StoreZeroCallback, nullptr);
        } while (StoreRetryWhenBusy(status, &tries));
    }
    if (NT_SUCCESS(status)) {
        FormattingIoContext io = {store, offset};
        status = FmtFormatRange(spec, StoreGetSectorSize(store), FormattingWriteStore, &io, length, label);
    }
    StoreSetWriteProtected(store, FALSE);
    return status;
}
