/*
 * Ties the writers' buffer, clock, serial and label helpers to kernel routines and the pool and
 * random support code, keeping no state of its own between calls.
 */
#include "format_env.h"

#include "pool.h"
#include "random.h"

PVOID FmtAllocBuffer(ULONG size) {
    return PxAllocHook(size, PxTag("Xfmt"), PagedPool);
}

void FmtFreeBuffer(PVOID *buffer) {
    PxFreeHook(buffer);
}

ULONGLONG FmtSystemTime() {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

ULONG FmtFat32Serial() {
    LARGE_INTEGER now;
    LARGE_INTEGER local;
    TIME_FIELDS fields;
    KeQuerySystemTime(&now);
    ExSystemTimeToLocalTime(&now, &local);
    RtlTimeToTimeFields(&local, &fields);
    // For 15 March 2024, 10:20:30.500, low is (33 << 8) + 15 + 50 = 0x2141 and high is 2024 +
    // 0xA00 + 20 = 0x11FC, giving 0x11FC2141.
    ULONG low = (ULONG(fields.Month + fields.Second) << 8) + fields.Day + fields.Milliseconds / 10;
    ULONG high = fields.Year + (ULONG(fields.Hour) << 8) + fields.Minute;
    return (high << 16) | (low & 0xFFFF);
}

ULONG FmtRandomSerial() {
    return PxRandom32();
}

NTSTATUS FmtLabelToUtf16(PCSTR label, WCHAR *out, USHORT capacity, USHORT *count) {
    *count = 0;
    if (label == nullptr || label[0] == '\0') {
        return STATUS_SUCCESS;
    }
    ANSI_STRING ansi;
    RtlInitAnsiString(&ansi, label);
    // The maximum is in bytes, not characters. With FALSE below, the text goes into out itself,
    // and a label that does not fit fails with *count still 0.
    UNICODE_STRING wide = {0, static_cast<USHORT>(capacity * sizeof(WCHAR)), out};
    NTSTATUS status = RtlAnsiStringToUnicodeString(&wide, &ansi, FALSE);
    if (NT_SUCCESS(status)) {
        *count = static_cast<USHORT>(wide.Length / sizeof(WCHAR));
    }
    return status;
}
