// The per-process cache of the engine's volumes: state, letter and session binding per
// handle, in ascending handle order.
#include "tvapi_internal.h"

namespace tvapi {
namespace {

std::map<TvVolumeHandle, VolumeCacheEntry *> &Cache() {
    // Lives until the process ends; never destroyed under a late event.
    static auto *cache = new std::map<TvVolumeHandle, VolumeCacheEntry *>;
    return *cache;
}

WCHAR Upper(WCHAR letter) {
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)letter);
}

} // namespace

VolumeCacheEntry *CacheLookup(TvVolumeHandle handle) {
    auto it = Cache().find(handle);
    return it == Cache().end() ? nullptr : it->second;
}

bool CacheAddVolume(TvVolumeHandle handle) {
    TvVolumeInfo info{};
    if (!SendRequest(IOCTL_TV_QUERY_VOLUME, &handle, sizeof(handle), &info, sizeof(info)))
        return false;
    auto *entry = static_cast<VolumeCacheEntry *>(HeapZeroAlloc(sizeof(VolumeCacheEntry)));
    if (!entry)
        return false;
    entry->State = info.State;
    entry->Properties = info.Properties;
    entry->Size = info.Size;
    entry->DriveLetter = Upper(info.DriveLetter);
    entry->SessionId = info.SessionId;
    // Kept from the start: a search by letter tells the caller's own session-local letter
    // from another session's by it.
    entry->LogonId = info.LogonId;
    entry->SessionLocal = info.SessionLocal ? 1 : 0;
    entry->AdditionalLetterCount =
        info.AdditionalLetterCount > TV_MAX_ADDITIONAL_LETTERS ? TV_MAX_ADDITIONAL_LETTERS : info.AdditionalLetterCount;
    for (UCHAR i = 0; i < entry->AdditionalLetterCount; i++)
        entry->AdditionalLetters[i] = info.AdditionalLetters[i];
    entry->Handle = handle;
    VolumeCacheEntry *&slot = Cache()[handle];
    HeapRelease(slot);
    slot = entry;
    return true;
}

bool CacheRefreshEntry(TvVolumeHandle handle) {
    VolumeCacheEntry *entry = CacheLookup(handle);
    if (!entry) {
        SetLastError(ERROR_OBJECT_NOT_FOUND);
        return false;
    }
    ULONG state = 0, sessionId = 0;
    WCHAR letter = 0;
    ULONGLONG logonId = 0;
    UCHAR sessionLocal = 0;
    QueryTargets targets;
    targets.State = &state;
    targets.Letter = &letter;
    targets.SessionId = &sessionId;
    targets.LogonId = &logonId;
    targets.SessionLocal = &sessionLocal;
    if (!DevQueryVolume(handle, targets))
        return false;
    entry->State = state;
    entry->DriveLetter = letter;
    entry->SessionId = sessionId;
    entry->LogonId = logonId;
    entry->SessionLocal = sessionLocal;
    return true;
}

void CacheRemoveEntry(TvVolumeHandle handle) {
    auto it = Cache().find(handle);
    if (it == Cache().end()) {
        SetLastError(ERROR_OBJECT_NOT_FOUND);
        return;
    }
    VolumeCacheEntry *entry = it->second;
    Cache().erase(it);
    HeapRelease(entry);
}

void CacheClear() {
    for (auto &[handle, entry] : Cache())
        HeapRelease(entry);
    Cache().clear();
}

bool CacheRebuild() {
    ULONG count = 0;
    TvVolumeHandle *handles = nullptr;
    if (!EngineEnumerateVolumesSettled(&count, &handles))
        return false;
    CacheClear();
    bool ok = true;
    for (ULONG i = 0; i < count && ok; i++) {
        ok = CacheAddVolume(handles[i]);
        // A volume that went after the list was made is no longer the engine's: the engine
        // no longer knows its handle. It is left out, the others are still read.
        if (!ok && GetLastError() == ERROR_INVALID_HANDLE)
            ok = true;
    }
    HeapRelease(handles);
    return ok;
}

bool CacheAddCreated(TvVolumeHandle handle, ULONGLONG size) {
    auto *entry = static_cast<VolumeCacheEntry *>(HeapZeroAlloc(sizeof(VolumeCacheEntry)));
    if (!entry)
        return false;
    entry->Size = size;
    entry->Handle = handle;
    VolumeCacheEntry *&slot = Cache()[handle];
    HeapRelease(slot);
    slot = entry;
    return true;
}

namespace {

// The caller's drive at this letter as the cache knows it. Two volumes can carry one letter
// in different logon sessions: the caller's own session-local letter comes first, then a
// global one; another session's private letter is not the caller's drive and is never taken.
VolumeCacheEntry *FindInCache(WCHAR letter, bool knowOwn, ULONGLONG ownLogonId) {
    VolumeCacheEntry *global = nullptr;
    for (auto &[key, entry] : Cache()) {
        if (entry->DriveLetter != letter || !(entry->State & TV_STATE_HAS_LETTERS))
            continue;
        if (!entry->SessionLocal) {
            if (!global)
                global = entry;
        } else if (knowOwn && entry->LogonId == ownLogonId) {
            return entry;
        }
    }
    return global;
}

// Asks the engine about the one volume the cache names, in case an event for it is still on
// its way; true when it still carries the letter for the caller.
bool StillCarries(VolumeCacheEntry *entry, WCHAR letter, bool knowOwn, ULONGLONG ownLogonId) {
    if (!CacheRefreshEntry(entry->Handle))
        return false;
    return (entry->State & TV_STATE_HAS_LETTERS) && Upper(entry->DriveLetter) == letter &&
           (!entry->SessionLocal || (knowOwn && entry->LogonId == ownLogonId));
}

} // namespace

bool CacheFindByLetter(WCHAR letter, TvVolumeHandle *handle) {
    if (!IsCharAlphaW(letter)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    LockScope lock;
    ULONGLONG ownLogonId = 0;
    bool knowOwn = GetLogonId(&ownLogonId);
    letter = Upper(letter);
    // The engine's events keep the cache current, so the volume it names is asked about
    // alone. Only when the cache names none, or one that no longer carries the letter, is
    // the whole cache read again from the engine.
    VolumeCacheEntry *found = FindInCache(letter, knowOwn, ownLogonId);
    if (!found || !StillCarries(found, letter, knowOwn, ownLogonId)) {
        if (!CacheRebuild())
            return false;
        found = FindInCache(letter, knowOwn, ownLogonId);
    }
    if (!found) {
        SetLastError(ERROR_OBJECT_NOT_FOUND);
        return false;
    }
    if (handle)
        *handle = found->Handle;
    SetLastError(ERROR_ALREADY_ASSIGNED);
    return true;
}

} // namespace tvapi
