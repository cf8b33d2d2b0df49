// The library's process-wide state and the helpers every export shares: the request
// pattern, two-call reads, keeping the deciding last error, path conversion.
#pragma once

#include <map>
#include <vector>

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

// --- the engine's volume records ---
// The one read of a volume's record (IOCTL_TV_QUERY_VOLUME). The additional-letter count is
// held to the array's size: the engine never reports more, and a larger count must not run
// past the arrays.
bool ReadVolumeRecord(TvVolumeHandle handle, TvVolumeInfo *info);
// Every listed volume with its record, in one request while the list fits the room the
// library expects; a list that grew past it is read again, a bounded number of times.
bool ReadVolumeRecords(std::vector<TvVolumeRecord> *records);
// One two-call read of the volume list's handles (the export's); fails with
// ERROR_INSUFFICIENT_BUFFER when the list grew between the calls.
bool EngineEnumerateVolumes(ULONG *count, TvVolumeHandle **handles);

// --- the volume cache (callers hold LibraryLock) ---
// Filled by one read of the records when first needed, then kept by the engine's events:
// an event marks the entry of its volume stale, and the entry is read again when next used.
struct VolumeCacheEntry {
    ULONG State;
    WCHAR DriveLetter; // upper case
    ULONGLONG Size;
    UCHAR SessionLocal;
    ULONG SessionId;
    ULONGLONG LogonId;
    ULONG Properties;
    UCHAR AdditionalLetterCount;
    WCHAR AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS];
    TvVolumeHandle Handle;
    bool Stale; // an event came for it since it was read
};

// An entry for a volume the engine has just created: it has no letters yet, so nothing needs
// asking. Replaces an entry the handle had; false when the heap has no room.
bool CacheAddCreated(TvVolumeHandle handle, ULONGLONG size);
// The engine's event for the volume: its entry, if any, is read again when next used.
void CacheMarkStale(TvVolumeHandle handle);
// A volume made by any process: the cache knows it without a search, to be read when next
// used. This process's own creation may have been cached (and given a letter) before its
// event arrives: that entry stays.
void CacheNoteCreated(TvVolumeHandle handle);
void CacheClear();
// Reads every volume's record again, replacing what the cache held.
bool CacheFill();
// The volume's entry as the engine has it now: the cache is filled if it never was and an
// entry that is stale is read again. Null with ERROR_OBJECT_NOT_FOUND for a volume the engine
// does not know (its entry is then dropped), or with the read's error.
VolumeCacheEntry *CacheCurrent(TvVolumeHandle handle);
bool CacheFindByLetter(WCHAR letter, TvVolumeHandle *handle);
// The handles of the cached volumes, in ascending order.
std::vector<TvVolumeHandle> CacheHandles();

// --- letters ---
bool LinkRemoveLetter(TvVolumeHandle handle, ULONG partition);
bool GetLogonId(ULONGLONG *logonId);

// --- events ---
DWORD NotifyThreadProc(LPVOID);
void NotifyApcRoutine(PVOID handle, PVOID event, PVOID);
extern TvapiNotifyCallback StoredCallback;

} // namespace tvapi
