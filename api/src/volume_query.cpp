// Reading volumes from the engine: the query record, the volume list with or without the
// records, names and paths.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {

// On failure the last error is the request's own. The cache's Refresh depends on that to tell a
// vanished volume (ERROR_INVALID_HANDLE) from other failures.
bool ReadVolumeRecord(TvVolumeHandle handle, TvVolumeInfo *info) {
    if (!SendRequest(IOCTL_TV_QUERY_VOLUME, &handle, sizeof(handle), info, sizeof(*info)))
        return false;
    if (info->AdditionalLetterCount > TV_MAX_ADDITIONAL_LETTERS)
        info->AdditionalLetterCount = TV_MAX_ADDITIONAL_LETTERS;
    return true;
}

// Tries a read straight into a buffer of guessed size and asks for the needed size only when that
// was too small. *records is written only on success, so a failed read leaves the caller's list as
// it was.
bool ReadVolumeRecords(std::vector<TvVolumeRecord> *records) {
    constexpr ULONG Attempts = 8;
    constexpr ULONG Room = 16; // records a first read has room for: most machines hold fewer
    // This input makes the engine return whole records; EngineEnumerateVolumes sends the same code
    // without input and gets bare handles.
    const TvEnumVolumesRequest request{TV_ENUM_RECORDS};
    std::vector<TvVolumeRecord> read(Room);
    for (ULONG attempt = 1;; attempt++) {
        ULONG got = 0;
        if (SendRequest(IOCTL_TV_ENUM_VOLUMES, &request, sizeof(request), read.data(),
                        (ULONG)(read.size() * sizeof(TvVolumeRecord)), &got)) {
            // A reply that ends inside a record cannot be split into records, so it is refused
            // whole. An empty reply passes and gives an empty list.
            if (got % sizeof(TvVolumeRecord) != 0) {
                SetLastError(ERROR_INVALID_DATA);
                return false;
            }
            read.resize(got / sizeof(TvVolumeRecord));
            for (TvVolumeRecord &record : read)
                if (record.Info.AdditionalLetterCount > TV_MAX_ADDITIONAL_LETTERS)
                    record.Info.AdditionalLetterCount = TV_MAX_ADDITIONAL_LETTERS;
            *records = std::move(read);
            return true;
        }
        DWORD error = GetLastError();
        // Only a buffer that was too small is worth another try. After the eighth read the
        // engine's error is returned as it stands.
        if (attempt == Attempts || (error != ERROR_INSUFFICIENT_BUFFER && error != ERROR_MORE_DATA))
            return false;
        // More volumes than the room: the size the list needs now, with room for a few that
        // come before the next read.
        ULONG needed = 0;
        if (!SendRequest(IOCTL_TV_ENUM_VOLUMES, &request, sizeof(request), nullptr, 0, &needed))
            return false;
        // If the engine now needs space for 20 records, the next read has room for 24. assign also
        // clears whatever the failed read left behind.
        read.assign(needed / sizeof(TvVolumeRecord) + 4, TvVolumeRecord{});
    }
}

// On success the caller owns the array, a process heap block that TvapiFree can release. On
// failure neither output is written.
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
    // With a length of 0 the reply is null, so there is nothing to copy from.
    if (length)
        std::memcpy(array, reply, length);
    HeapRelease(reply);
    *handles = array;
    *count = length / sizeof(TvVolumeHandle);
    return true;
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
    // An empty reply means there is no string: the call succeeds and hands back null, which
    // callers must expect.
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
    // The extra zero-filled WCHAR terminates the string, as the engine's text is counted and
    // carries no terminator of its own.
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

// The export's record is the engine's, after the handle.
static_assert(sizeof(TvapiVolumeInfo) == sizeof(TvVolumeRecord));
// TvapiQueryVolumeInformation copies raw bytes between the two types using the engine record's
// offsets, so a change to either layout has to stop the build here.
static_assert(offsetof(TvapiVolumeInfo, State) == offsetof(TvVolumeRecord, Info));

extern "C" BOOL8 TvapiQueryVolumeInformation(TvVolumeHandle handle, TvapiVolumeInfo *info) {
    if (!info)
        return Fail(ERROR_INVALID_PARAMETER);
    // Set before the read, so the handle is filled in even when the query fails.
    info->Handle = handle;
    TvVolumeRecord record{handle, {}};
    if (!ReadVolumeRecord(handle, &record.Info))
        return FALSE;
    // Only the reported additional letters are written.
    ULONG letters = offsetof(TvVolumeInfo, AdditionalLetters) + record.Info.AdditionalLetterCount * sizeof(WCHAR);
    BYTE *out = reinterpret_cast<BYTE *>(info);
    const BYTE *in = reinterpret_cast<const BYTE *>(&record);
    // The first copy ends after the last reported letter: with 3 additional letters, 6 bytes of
    // the array are written and the caller's remaining slots keep their contents.
    std::memcpy(out, in, offsetof(TvVolumeRecord, Info) + letters);
    ULONG counters = offsetof(TvVolumeRecord, Info) + offsetof(TvVolumeInfo, ChunkCapacity);
    // The second copy resumes at ChunkCapacity and runs to the end of the record, passing over the
    // unused letter slots.
    std::memcpy(out + counters, in + counters, sizeof(record) - counters);
    // Success also leaves this last error, as CacheFindByLetter does, so callers must judge by the
    // return value.
    SetLastError(ERROR_ALREADY_ASSIGNED);
    return TRUE;
}

// Asks the engine directly, bypassing the cache, and returns the letter in the case the engine
// reports. A null letter turns the call into a check that the volume can be queried.
extern "C" BOOL8 TvapiQueryVolumeLetter(TvVolumeHandle handle, WCHAR *letter) {
    TvVolumeInfo info{};
    if (!ReadVolumeRecord(handle, &info))
        return FALSE;
    if (letter)
        *letter = info.DriveLetter;
    return TRUE;
}

extern "C" BOOL8 TvapiGetVolumes(ULONG *count, TvVolumeHandle **handles) {
    return EngineEnumerateVolumes(count, handles);
}

// Takes LibraryLock inside CacheFindByLetter and may read from the engine. The handle pointer may
// be null when only the answer matters.
extern "C" BOOL8 TvapiFindVolumeByLetter(WCHAR letter, TvVolumeHandle *handle) {
    return CacheFindByLetter(letter, handle);
}

extern "C" BOOL8 TvapiGetDeviceName(TvVolumeHandle handle, PWSTR *name) {
    return ReadCountedString(IOCTL_TV_GET_DEVICE_NAME, handle, name);
}

extern "C" BOOL8 TvapiGetImageFilePath(TvVolumeHandle handle, PWSTR *path) {
    return ReadCountedString(IOCTL_TV_GET_IMAGE_PATH, handle, path);
}

// The cache only resolves the letter to a handle; the state comes from a new read made after the
// lock is released. FALSE can mean either a failure or a volume without TV_STATE_MEMORY.
extern "C" BOOL8 TvapiIsMemoryVolume(WCHAR letter) {
    TvVolumeHandle handle = 0;
    if (!CacheFindByLetter(letter, &handle))
        return FALSE;
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    TvVolumeInfo info{};
    if (!ReadVolumeRecord(handle, &info))
        return FALSE;
    return (info.State & TV_STATE_MEMORY) ? TRUE : FALSE;
}

extern "C" BOOL8 TvapiSetProperties(TvVolumeHandle handle, ULONG setMask, ULONG clearMask) {
    if (!handle)
        return Fail(ERROR_INVALID_PARAMETER);
    // With nothing to change, the call succeeds without asking the engine, so TRUE here does not
    // show that the handle names a volume.
    if (!setMask && !clearMask)
        return TRUE;
    TvSetPropertiesRequest request{handle, setMask, clearMask};
    return SendRequest(IOCTL_TV_SET_PROPERTIES, &request, sizeof(request), nullptr, 0);
}
