// The per-process cache of the engine's volumes: state, letter and session binding per
// handle, in ascending handle order. It is read from the engine once, when first needed,
// and then kept by the engine's events.
#include <algorithm>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

std::map<TvVolumeHandle, VolumeCacheEntry *> &Cache() {
    // Lives until the process ends; never destroyed under a late event.
    static auto *cache = new std::map<TvVolumeHandle, VolumeCacheEntry *>;
    return *cache;
}

// Whether the cache has been read from the engine since the connection (or its last clear).
bool Filled = false;

WCHAR Upper(WCHAR letter) {
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)letter);
}

VolumeCacheEntry *Lookup(TvVolumeHandle handle) {
    auto it = Cache().find(handle);
    return it == Cache().end() ? nullptr : it->second;
}

// The entry of the handle, made when there is none; null when the heap has no room.
VolumeCacheEntry *Slot(TvVolumeHandle handle) {
    VolumeCacheEntry *&slot = Cache()[handle];
    if (!slot)
        slot = static_cast<VolumeCacheEntry *>(HeapZeroAlloc(sizeof(VolumeCacheEntry)));
    if (!slot)
        Cache().erase(handle);
    return slot;
}

// The one reading of an engine record into the cache.
bool Store(TvVolumeHandle handle, const TvVolumeInfo &info) {
    VolumeCacheEntry *entry = Slot(handle);
    if (!entry)
        return false;
    entry->State = info.State;
    entry->Properties = info.Properties;
    entry->Size = info.Size;
    entry->DriveLetter = Upper(info.DriveLetter);
    entry->SessionId = info.SessionId;
    // A search by letter tells the caller's own session-local letter from another session's
    // by it.
    entry->LogonId = info.LogonId;
    entry->SessionLocal = info.SessionLocal ? 1 : 0;
    entry->AdditionalLetterCount = info.AdditionalLetterCount;
    for (UCHAR i = 0; i < entry->AdditionalLetterCount; i++)
        entry->AdditionalLetters[i] = Upper(info.AdditionalLetters[i]);
    entry->Handle = handle;
    entry->Stale = false;
    return true;
}

void Remove(TvVolumeHandle handle) {
    auto it = Cache().find(handle);
    if (it == Cache().end())
        return;
    HeapRelease(it->second);
    Cache().erase(it);
}

// Reads the entry again. A volume the engine no longer knows leaves the cache: its handle is
// gone (ERROR_OBJECT_NOT_FOUND). Other failures keep the entry as it was.
bool Refresh(VolumeCacheEntry *entry) {
    TvVolumeHandle handle = entry->Handle;
    TvVolumeInfo info{};
    if (ReadVolumeRecord(handle, &info))
        return Store(handle, info);
    if (GetLastError() == ERROR_INVALID_HANDLE) {
        Remove(handle);
        SetLastError(ERROR_OBJECT_NOT_FOUND);
    }
    return false;
}

// Every stale entry read again; false when a read failed other than by its volume's going.
// *read names the volumes read.
bool RefreshStale(std::vector<TvVolumeHandle> *read) {
    std::vector<VolumeCacheEntry *> stale;
    for (auto &[handle, entry] : Cache())
        if (entry->Stale)
            stale.push_back(entry);
    for (VolumeCacheEntry *entry : stale) {
        TvVolumeHandle handle = entry->Handle;
        if (Refresh(entry))
            read->push_back(handle);
        else if (GetLastError() != ERROR_OBJECT_NOT_FOUND)
            return false;
    }
    return true;
}

} // namespace

bool CacheAddCreated(TvVolumeHandle handle, ULONGLONG size) {
    VolumeCacheEntry *entry = Slot(handle);
    if (!entry)
        return false;
    *entry = VolumeCacheEntry{};
    entry->Size = size;
    entry->Handle = handle;
    return true;
}

void CacheMarkStale(TvVolumeHandle handle) {
    if (VolumeCacheEntry *entry = Lookup(handle))
        entry->Stale = true;
}

void CacheNoteCreated(TvVolumeHandle handle) {
    if (Lookup(handle))
        return;
    if (VolumeCacheEntry *entry = Slot(handle)) {
        entry->Handle = handle;
        entry->Stale = true;
    }
}

void CacheClear() {
    for (auto &[handle, entry] : Cache())
        HeapRelease(entry);
    Cache().clear();
    Filled = false;
}

bool CacheFill() {
    std::vector<TvVolumeRecord> records;
    if (!ReadVolumeRecords(&records))
        return false;
    CacheClear();
    for (const TvVolumeRecord &record : records)
        if (!Store(record.Handle, record.Info))
            return false;
    Filled = true;
    return true;
}

VolumeCacheEntry *CacheCurrent(TvVolumeHandle handle) {
    VolumeCacheEntry *entry = Lookup(handle);
    if (!entry && !Filled) {
        if (!CacheFill())
            return nullptr;
        entry = Lookup(handle);
    }
    if (!entry) {
        SetLastError(ERROR_OBJECT_NOT_FOUND);
        return nullptr;
    }
    if (entry->Stale && !Refresh(entry))
        return nullptr;
    return Lookup(handle);
}

std::vector<TvVolumeHandle> CacheHandles() {
    std::vector<TvVolumeHandle> handles;
    for (auto &[handle, entry] : Cache())
        handles.push_back(handle);
    return handles;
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
    if (!Refresh(entry))
        return false;
    return (entry->State & TV_STATE_HAS_LETTERS) && entry->DriveLetter == letter &&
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
    // A cache read just now is the engine's answer. One kept by events asks the engine about
    // the volumes whose events came and then about the one volume it names; only when it
    // names none, or one that no longer carries the letter, are the records read again.
    bool fresh = !Filled;
    std::vector<TvVolumeHandle> read;
    if (fresh && !CacheFill())
        return false;
    if (!fresh && !RefreshStale(&read))
        return false;
    VolumeCacheEntry *found = FindInCache(letter, knowOwn, ownLogonId);
    bool justRead = found && std::find(read.begin(), read.end(), found->Handle) != read.end();
    if (!fresh && (!found || (!justRead && !StillCarries(found, letter, knowOwn, ownLogonId)))) {
        if (!CacheFill())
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
