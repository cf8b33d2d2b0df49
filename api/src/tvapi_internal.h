// The library's process-wide state and the helpers every export shares: the request
// pattern, two-call reads, keeping the deciding last error, path conversion.
#pragma once

#include <map>

#include <windows.h>

#include "protocol/control_codes.h"
#include "tvapi.h"

namespace tvapi {

// LibraryLock guards the initialisation and every access to the volume cache.
extern CRITICAL_SECTION LibraryLock;
extern HANDLE EngineDevice;

class LockScope {
public:
    LockScope() { EnterCriticalSection(&LibraryLock); }
    ~LockScope() { LeaveCriticalSection(&LibraryLock); }
    LockScope(const LockScope &) = delete;
    LockScope &operator=(const LockScope &) = delete;
};

// Reads the last error on construction and sets it again on destruction, so that clean-up
// after the deciding step does not change what TvapiGetErrorCode reports.
class KeepLastError {
public:
    KeepLastError() : Error(GetLastError()) {}
    ~KeepLastError() { SetLastError(Error); }
    KeepLastError(const KeepLastError &) = delete;
    KeepLastError &operator=(const KeepLastError &) = delete;

private:
    DWORD Error;
};

inline BOOL8 Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A zero-filled block from the process heap; null with the heap's last error.
void *HeapZeroAlloc(SIZE_T bytes);
void HeapRelease(void *block);

// One synchronous request on EngineDevice; the bytes the engine returned in *returned.
bool SendRequest(ULONG code, const void *input, ULONG inputLength, void *output, ULONG outputLength,
                 ULONG *returned = nullptr);

// The two-call read of a variable-length reply: *reply is a zero-filled heap block of
// *length bytes (null when the engine reports 0 bytes). The caller frees it.
bool ReadSizedReply(ULONG code, const void *input, ULONG inputLength, void **reply, ULONG *length);

// The failure of an engine status carried inside a reply: STATUS_IMPLEMENTATION_LIMIT is
// ERROR_IMPLEMENTATION_LIMIT, any other status is converted as a completed request's is.
BOOL8 FailWithStatus(NTSTATUS status);

// "\??\" before a path that does not start with a backslash; null for an empty path or a
// failed allocation. The caller frees the block.
PWSTR MakeNtPath(PCWSTR path);
ULONG WideLength(PCWSTR text); // characters, without the terminator
ULONG AnsiLength(PCSTR text);  // bytes, without the terminator; 0 for null

// The records count path and label bytes in 16 bits; a longer string would be cut into
// another name.
constexpr ULONG MaxRecordString = 0xFFFF;

// A file path as every record carries it: the NT form (MakeNtPath) in UTF-16 without a
// terminator, counted in bytes that fit the record's 16-bit length.
class RecordPath {
public:
    RecordPath() = default;
    ~RecordPath() { HeapRelease(Text); }
    RecordPath(const RecordPath &) = delete;
    RecordPath &operator=(const RecordPath &) = delete;

    // False with ERROR_INVALID_NAME for a path that cannot be converted or is too long.
    bool Make(PCWSTR path);
    const WCHAR *Data() const { return Text; }
    ULONG Bytes() const { return Length; }

private:
    PWSTR Text = nullptr;
    ULONG Length = 0;
};

// --- the engine's record, read field by field (destinations may be null) ---
struct QueryTargets {
    ULONG *State = nullptr;
    ULONG *Properties = nullptr;
    ULONGLONG *Size = nullptr;
    WCHAR *Letter = nullptr;
    ULONG *SessionId = nullptr;
    ULONGLONG *LogonId = nullptr;
    UCHAR *AdditionalCount = nullptr;
    WCHAR *AdditionalLetters = nullptr; // count x 2 bytes written
    UCHAR *SessionLocal = nullptr;      // 0 or 1
    ULONGLONG *Counters = nullptr;      // the seven u64 store counters
    ULONG *LastPassMs = nullptr;
};
bool DevQueryVolume(TvVolumeHandle handle, const QueryTargets &targets);
// One two-call read of the volume list; fails with ERROR_INSUFFICIENT_BUFFER when the list
// grew between the calls, as the export does.
bool EngineEnumerateVolumes(ULONG *count, TvVolumeHandle **handles);
// The list read again (a bounded number of times) while it grows under the read: what the
// library's own walks use, so that volumes coming and going fail no connection or search.
bool EngineEnumerateVolumesSettled(ULONG *count, TvVolumeHandle **handles);

// --- the volume cache (callers hold LibraryLock) ---
struct VolumeCacheEntry {
    ULONG State;
    WCHAR DriveLetter;
    ULONGLONG Size;
    UCHAR SessionLocal;
    ULONG SessionId;
    ULONGLONG LogonId;
    ULONG Properties;
    UCHAR AdditionalLetterCount;
    WCHAR AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS];
    TvVolumeHandle Handle;
};

bool CacheAddVolume(TvVolumeHandle handle);
// An entry for a volume the engine has just created: it has no letters yet, so nothing needs
// asking. Replaces an entry the handle had; false when the heap has no room.
bool CacheAddCreated(TvVolumeHandle handle, ULONGLONG size);
// False when the volume is not cached or its query failed (the entry is then unchanged).
bool CacheRefreshEntry(TvVolumeHandle handle);
void CacheRemoveEntry(TvVolumeHandle handle);
void CacheClear();
bool CacheRebuild();
bool CacheFindByLetter(WCHAR letter, TvVolumeHandle *handle);
VolumeCacheEntry *CacheLookup(TvVolumeHandle handle);

// --- letters ---
bool LinkRemoveLetter(TvVolumeHandle handle, ULONG partition);
bool GetLogonId(ULONGLONG *logonId);

// --- events ---
DWORD NotifyThreadProc(LPVOID);
void NotifyApcRoutine(PVOID handle, PVOID event, PVOID);
extern TvapiNotifyCallback StoredCallback;

} // namespace tvapi
