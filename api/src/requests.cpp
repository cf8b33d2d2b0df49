// How every request reaches the engine: one synchronous DeviceIoControl on EngineDevice,
// and the two-call read of replies whose length varies.
#include "tvapi_internal.h"

namespace tvapi {

void *HeapZeroAlloc(SIZE_T bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

// Accepts null, so callers can release a buffer without checking whether it was ever filled.
void HeapRelease(void *block) {
    if (block) {
        // HeapFree may change the last error. Callers release buffers after a failed request, and
        // that request's error must still be the one reported.
        KeepLastError keep;
        HeapFree(GetProcessHeap(), 0, block);
    }
}

bool SendRequest(ULONG code, const void *input, ULONG inputLength, void *output, ULONG outputLength, ULONG *returned) {
    DWORD bytes = 0;
    // With no OVERLAPPED the call blocks until the engine has answered, so the buffers may live on
    // the caller's stack.
    BOOL ok = DeviceIoControl(EngineDevice, code, const_cast<void *>(input), inputLength, output, outputLength, &bytes,
                              nullptr);
    if (returned)
        *returned = bytes;
    return ok != FALSE;
}

// The first call passes no output buffer and must succeed, reporting the size it needs as the
// returned byte count. The second fills a block of that size. On failure *reply stays null and
// *length 0, so there is nothing to free.
bool ReadSizedReply(ULONG code, const void *input, ULONG inputLength, void **reply, ULONG *length) {
    *reply = nullptr;
    *length = 0;
    ULONG needed = 0;
    if (!SendRequest(code, input, inputLength, nullptr, 0, &needed))
        return false;
    // An empty reply counts as success with a null block, so callers must test the pointer or the
    // length before reading.
    if (needed == 0)
        return true;
    void *block = HeapZeroAlloc(needed);
    if (!block)
        return false;
    ULONG got = 0;
    // The reply may have grown since the size call; the engine then refuses the buffer.
    if (!SendRequest(code, input, inputLength, block, needed, &got)) {
        HeapRelease(block);
        return false;
    }
    *reply = block;
    *length = got;
    return true;
}

BOOL8 FailWithStatus(NTSTATUS status) {
    constexpr NTSTATUS ImplementationLimit = (NTSTATUS)0xC000042B;
    if (status == ImplementationLimit)
        return Fail(ERROR_IMPLEMENTATION_LIMIT);
    // The system's own translation: a finished request whose status block holds it.
    OVERLAPPED finished{};
    // The cast through ULONG prevents sign extension on 64-bit: 0xC0000022 is stored as
    // 0x00000000C0000022, not 0xFFFFFFFFC0000022.
    finished.Internal = (ULONG_PTR)(ULONG)status;
    DWORD bytes = 0;
    GetOverlappedResult(nullptr, &finished, &bytes, FALSE);
    return FALSE;
}

ULONG AnsiLength(PCSTR text) {
    ULONG n = 0;
    while (text && text[n])
        n++;
    return n;
}

ULONG WideLength(PCWSTR text) {
    ULONG n = 0;
    while (text[n])
        n++;
    return n;
}

PWSTR MakeNtPath(PCWSTR path) {
    if (!path || !path[0])
        return nullptr;
    ULONG length = WideLength(path);
    bool prefix = path[0] != u'\\';
    auto *result = static_cast<PWSTR>(HeapZeroAlloc((SIZE_T)(length + 1 + (prefix ? 4 : 0)) * sizeof(WCHAR)));
    if (!result)
        return nullptr;
    PWSTR out = result;
    if (prefix) {
        for (WCHAR c : u"\\??\\")
            if (c)
                *out++ = c;
    }
    for (ULONG i = 0; i < length; i++)
        out[i] = path[i];
    return result;
}

bool RecordPath::Make(PCWSTR path) {
    Text = MakeNtPath(path);
    if (!Text) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    Length = WideLength(Text) * (ULONG)sizeof(WCHAR);
    // Length is an even number of bytes with the prefix included, so the longest accepted path is
    // 65534 bytes, or 32767 characters. A rejected Text is still freed by the destructor.
    if (Length > MaxRecordString) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

} // namespace tvapi
