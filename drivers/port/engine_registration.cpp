/*
 * Holds the engine's callback table; a new one is checked in a private copy first, so a refusal
 * changes nothing.
 */
#include "engine_registration.h"

alignas(8) TvPortCallbackTable BusEngine = {};

NTSTATUS BusRegisterEngine(const VOID *buffer) {
    TvPortCallbackTable table;
    RtlCopyMemory(&table, buffer, sizeof(table));
    NTSTATUS status = TvPortCheckCallbackTable(table);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    BusEngine = table;
    return STATUS_SUCCESS;
}

VOID BusForgetEngine() {
    BusEngine = {};
}
