// What the file-system writers take from the kernel and the support library: work
// buffers, the time, serial numbers and the label's UTF-16 form. Kept behind this door so that the
// writers themselves need nothing but a write routine.
#pragma once

#include <ntddk.h>

// A zero-filled paged work buffer (tag "Xfmt"), or null.
PVOID FmtAllocBuffer(ULONG size);
// Frees *buffer (when set) and clears it.
void FmtFreeBuffer(PVOID *buffer);

// Current system time: 100 ns units since 1601-01-01, UTC.
ULONGLONG FmtSystemTime();
// FAT32 volume serial number from the local time at format time.
ULONG FmtFat32Serial();
// A random 32-bit value from the engine's random source.
ULONG FmtRandomSerial();

// The ANSI label in UTF-16; *count receives its length in characters (at most capacity).
NTSTATUS FmtLabelToUtf16(PCSTR label, WCHAR *out, USHORT capacity, USHORT *count);

// Scoped work buffer: freed on every way out of the writer.
class FmtBuffer {
public:
    explicit FmtBuffer(ULONG size) : data_(FmtAllocBuffer(size)), size_(size) {}
    ~FmtBuffer() { FmtFreeBuffer(&data_); }
    FmtBuffer(const FmtBuffer &) = delete;
    FmtBuffer &operator=(const FmtBuffer &) = delete;

    PUCHAR Bytes() const { return static_cast<PUCHAR>(data_); }
    ULONG Size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    PVOID data_;
    ULONG size_;
};
