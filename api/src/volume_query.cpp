// Reading volumes from the engine: the query record, the volume list, names and paths.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {

bool DevQueryVolume(TvVolumeHandle handle, const QueryTargets &t) {
    TvVolumeInfo info{};
    if (!SendRequest(IOCTL_TV_QUERY_VOLUME, &handle, sizeof(handle), &info, sizeof(info)))
        return false;
    if (t.State)
        *t.State = info.State;
    if (t.Properties)
        *t.Properties = info.Properties;
    if (t.Size)
        *t.Size = info.Size;
    if (t.Letter)
        *t.Letter = info.DriveLetter;
    if (t.SessionId)
        *t.SessionId = info.SessionId;
    if (t.LogonId)
        *t.LogonId = info.LogonId;
    // The engine never reports more than 26; a larger count must not run past the arrays.
    UCHAR count =
        info.AdditionalLetterCount > TV_MAX_ADDITIONAL_LETTERS ? TV_MAX_ADDITIONAL_LETTERS : info.AdditionalLetterCount;
    if (t.AdditionalCount)
        *t.AdditionalCount = count;
    if (t.AdditionalLetters)
        std::memcpy(t.AdditionalLetters, info.AdditionalLetters, count * sizeof(WCHAR));
    if (t.SessionLocal)
        *t.SessionLocal = info.SessionLocal ? 1 : 0;
    if (t.Counters)
        std::memcpy(t.Counters, &info.ChunkCapacity, 7 * sizeof(ULONGLONG));
    if (t.LastPassMs)
        *t.LastPassMs = info.LastPassMs;
    return true;
}

bool EngineEnumerateVolumes(ULONG *count, TvVolumeHandle **handles) {
    if (!count || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    void *reply = nullptr;
    ULONG length = 0;
    if (!ReadSizedReply(IOCTL_TV_ENUM_VOLUMES, nullptr, 0, &reply, &length))
        return false;
    // Zero volumes still give a valid (empty) array.
    auto *array = static_cast<TvVolumeHandle *>(HeapZeroAlloc(length ? length : 1));
    if (!array) {
        HeapRelease(reply);
        return false;
    }
    if (length)
        std::memcpy(array, reply, length);
    HeapRelease(reply);
    *handles = array;
    *count = length / sizeof(TvVolumeHandle);
    return true;
}

bool EngineEnumerateVolumesSettled(ULONG *count, TvVolumeHandle **handles) {
    constexpr ULONG Attempts = 8;
    for (ULONG attempt = 1;; attempt++) {
        if (EngineEnumerateVolumes(count, handles))
            return true;
        DWORD error = GetLastError();
        if (attempt == Attempts || (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA))
            return false;
    }
}

namespace {

// The counted string of a device-name or image-path reply, as a terminated string.
BOOL8 ReadCountedString(ULONG code, TvVolumeHandle handle, PWSTR *text) {
    if (!text)
        return Fail(ERROR_INVALID_PARAMETER);
    void *reply = nullptr;
    ULONG length = 0;
    if (!ReadSizedReply(code, &handle, sizeof(handle), &reply, &length))
        return FALSE;
    if (!reply) {
        *text = nullptr;
        return TRUE;
    }
    USHORT bytes = 0;
    if (length >= sizeof(TvCountedString))
        std::memcpy(&bytes, reply, sizeof(bytes));
    // A count that runs past the reply is the engine's fault, not a reason to read on.
    if (length < sizeof(TvCountedString) || bytes > length - sizeof(TvCountedString) || bytes % 2) {
        HeapRelease(reply);
        return Fail(ERROR_INVALID_DATA);
    }
    auto *result = static_cast<PWSTR>(HeapZeroAlloc((SIZE_T)bytes + sizeof(WCHAR)));
    if (!result) {
        HeapRelease(reply);
        return FALSE;
    }
    std::memcpy(result, static_cast<BYTE *>(reply) + sizeof(TvCountedString), bytes);
    HeapRelease(reply);
    *text = result;
    return TRUE;
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiQueryVolumeInformation(TvVolumeHandle handle, TvapiVolumeInfo *info) {
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    info->Handle = handle;
    ULONG state, properties, sessionId, lastPass;
    ULONGLONG size, logonId, counters[7];
    WCHAR letter;
    UCHAR count, sessionLocal;
    WCHAR letters[TV_MAX_ADDITIONAL_LETTERS];
    QueryTargets t;
    t.State = &state;
    t.Properties = &properties;
    t.Size = &size;
    t.Letter = &letter;
    t.SessionId = &sessionId;
    t.LogonId = &logonId;
    t.AdditionalCount = &count;
    t.AdditionalLetters = letters;
    t.SessionLocal = &sessionLocal;
    t.Counters = counters;
    t.LastPassMs = &lastPass;
    if (!DevQueryVolume(handle, t))
        return FALSE;
    // The packed record's fields are unaligned: written by copy.
    info->State = state;
    info->Properties = properties;
    info->Size = size;
    info->DriveLetter = letter;
    info->SessionId = sessionId;
    info->LogonId = logonId;
    info->SessionLocal = sessionLocal;
    info->AdditionalLetterCount = count;
    std::memcpy(reinterpret_cast<BYTE *>(info) + offsetof(TvapiVolumeInfo, AdditionalLetters), letters,
                count * sizeof(WCHAR));
    std::memcpy(reinterpret_cast<BYTE *>(info) + offsetof(TvapiVolumeInfo, ChunkCapacity), counters, sizeof(counters));
    info->LastPassMs = lastPass;
    SetLastError(ERROR_ALREADY_ASSIGNED);
    return TRUE;
}

extern "C" BOOL8 TvapiQueryVolumeLetter(TvVolumeHandle handle, WCHAR *letter) {
    QueryTargets t;
    t.Letter = letter;
    return DevQueryVolume(handle, t);
}

extern "C" BOOL8 TvapiGetVolumes(ULONG *count, TvVolumeHandle **handles) {
    return EngineEnumerateVolumes(count, handles);
}

extern "C" BOOL8 TvapiFindVolumeByLetter(WCHAR letter, TvVolumeHandle *handle) {
    return CacheFindByLetter(letter, handle);
}

extern "C" BOOL8 TvapiGetDeviceName(TvVolumeHandle handle, PWSTR *name) {
    return ReadCountedString(IOCTL_TV_GET_DEVICE_NAME, handle, name);
}

extern "C" BOOL8 TvapiGetImageFilePath(TvVolumeHandle handle, PWSTR *path) {
    return ReadCountedString(IOCTL_TV_GET_IMAGE_PATH, handle, path);
}

extern "C" BOOL8 TvapiIsMemoryVolume(WCHAR letter) {
    TvVolumeHandle handle = 0;
    if (!CacheFindByLetter(letter, &handle))
        return FALSE;
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    ULONG state = 0;
    QueryTargets t;
    t.State = &state;
    if (!DevQueryVolume(handle, t))
        return FALSE;
    return (state & TV_STATE_MEMORY) ? TRUE : FALSE;
}

extern "C" BOOL8 TvapiSetProperties(TvVolumeHandle handle, ULONG setMask, ULONG clearMask) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!setMask && !clearMask)
        return TRUE;
    TvSetPropertiesRequest request{handle, setMask, clearMask};
    return SendRequest(IOCTL_TV_SET_PROPERTIES, &request, sizeof(request), nullptr, 0);
}
