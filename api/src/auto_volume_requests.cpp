// Auto volumes: definitions the engine keeps under its service key and makes again at every
// boot. Storing one packs a TvAutoVolumeRecord; the list comes back as those records.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

// A folder on the new volume, given from its root: "\name", never "\\..." or a lone "\".
bool ValidInitialFolder(PCWSTR folder) {
    return folder && folder[0] == u'\\' && folder[1] != 0 && folder[1] != u'\\';
}

// Every folder checked and the folder list's length summed: {u16 byte length, characters}
// per folder. False with ERROR_INVALID_PARAMETER for a bad folder or one too long to count.
bool MeasureFolders(const WCHAR *const *folders, ULONG folderCount, ULONGLONG *length) {
    *length = 0;
    if (folderCount != 0 && !folders) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (ULONG i = 0; i < folderCount; i++) {
        if (!ValidInitialFolder(folders[i]) || WideLength(folders[i]) * sizeof(WCHAR) > MaxRecordString) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        *length += sizeof(USHORT) + WideLength(folders[i]) * sizeof(WCHAR);
    }
    return true;
}

BOOL8 EngineAddAutoVolume(WCHAR letter, const WCHAR *extraLetters, UCHAR extraCount, ULONG mountFlags, ULONG numaNode,
                          ULONG properties, ULONGLONG size, ULONG fileSystem, PCSTR label, PCWSTR imagePath,
                          const WCHAR *const *folders, ULONG folderCount, ULONG autoflushFlags, ULONG autoflushPeriod) {
    ULONGLONG foldersLength = 0;
    if (!MeasureFolders(folders, folderCount, &foldersLength))
        return FALSE;
    if (extraCount != 0 && !extraLetters)
        return Fail(ERROR_INVALID_PARAMETER);
    RecordPath path;
    if (imagePath && !path.Make(imagePath))
        return FALSE;
    ULONG labelBytes = AnsiLength(label);
    if (labelBytes > MaxRecordString)
        return Fail(ERROR_INVALID_PARAMETER);
    ULONGLONG total = sizeof(TvAutoVolumeRecord) + labelBytes + path.Bytes() + foldersLength;
    if (total > 0xFFFFFFFFull)
        return Fail(ERROR_INVALID_PARAMETER);
    auto *block = static_cast<BYTE *>(HeapZeroAlloc((SIZE_T)total));
    if (!block)
        return FALSE;

    TvAutoVolumeRecord head{};
    head.DriveLetter = letter;
    head.MountFlags = mountFlags;
    head.NumaNodeIndex = numaNode;
    head.Properties = properties;
    head.VolumeSize = size;
    head.FileSystem = fileSystem;
    head.LabelLength = (USHORT)labelBytes;
    head.PathLength = (USHORT)path.Bytes();
    head.FoldersLength = (ULONG)foldersLength;
    head.AutoflushFlags = autoflushFlags;
    head.AutoflushPeriod = autoflushPeriod;
    // The count goes as given (the engine judges it); the record holds at most 26 letters.
    head.AdditionalLetterCount = extraCount;
    for (ULONG i = 0; i < extraCount && i < TV_MAX_ADDITIONAL_LETTERS; i++)
        head.AdditionalLetters[i] = extraLetters[i];
    BYTE *at = block;
    std::memcpy(at, &head, sizeof(head));
    at += sizeof(head);
    if (labelBytes)
        std::memcpy(at, label, labelBytes);
    at += labelBytes;
    if (path.Bytes())
        std::memcpy(at, path.Data(), path.Bytes());
    at += path.Bytes();
    for (ULONG i = 0; i < folderCount; i++) {
        USHORT bytes = (USHORT)(WideLength(folders[i]) * sizeof(WCHAR));
        std::memcpy(at, &bytes, sizeof(bytes));
        std::memcpy(at + sizeof(bytes), folders[i], bytes);
        at += sizeof(bytes) + bytes;
    }
    BOOL8 ok = SendRequest(IOCTL_TV_ADD_AUTO_VOLUME, block, (ULONG)total, nullptr, 0);
    HeapRelease(block);
    return ok;
}

// The records of a reply must lie within it: the caller walks count of them by their sizes.
bool RecordsFit(const BYTE *records, ULONG length, ULONG count) {
    ULONGLONG used = 0;
    for (ULONG i = 0; i < count; i++) {
        if (length - used < sizeof(TvAutoVolumeRecord))
            return false;
        TvAutoVolumeRecord head;
        std::memcpy(&head, records + used, sizeof(head));
        used += TvAutoVolumeRecordSize(head);
        if (used > length)
            return false;
    }
    return true;
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL8 TvapiAddAutoVolumeEx(WCHAR letter, const WCHAR *extraLetters, UCHAR extraCount, ULONG mountFlags,
                                      ULONG numaNode, ULONG properties, ULONGLONG size, ULONG fileSystem, PCSTR label,
                                      PCWSTR imagePath, const WCHAR *const *folders, ULONG folderCount,
                                      ULONG autoflushFlags, ULONG autoflushPeriod) {
    return EngineAddAutoVolume(letter, extraLetters, extraCount, mountFlags, numaNode, properties, size, fileSystem,
                               label, imagePath, folders, folderCount, autoflushFlags, autoflushPeriod);
}

extern "C" BOOL8 TvapiAddAutoVolume(WCHAR letter, ULONG mountFlags, ULONG properties, ULONGLONG size, ULONG fileSystem,
                                    PCSTR label, PCWSTR imagePath) {
    return EngineAddAutoVolume(letter, nullptr, 0, mountFlags, 0, properties, size, fileSystem, label, imagePath,
                               nullptr, 0, 0, 0);
}

extern "C" BOOL8 TvapiDeleteAutoVolume(WCHAR letter) {
    return SendRequest(IOCTL_TV_DELETE_AUTO_VOLUME, &letter, sizeof(letter), nullptr, 0);
}

extern "C" BOOL8 TvapiDeleteAllAutoVolumes(void) {
    return SendRequest(IOCTL_TV_DELETE_ALL_AUTO_VOLUMES, nullptr, 0, nullptr, 0);
}

// The reply is a u32 count and the records; the caller gets the records from the block's
// start, with the block's last 4 bytes zero.
extern "C" BOOL8 TvapiGetAutoVolumes(TvAutoVolumeRecord **list, ULONG *count) {
    if (!list || !count)
        return Fail(ERROR_INVALID_PARAMETER);
    void *reply = nullptr;
    ULONG length = 0;
    if (!ReadSizedReply(IOCTL_TV_GET_AUTO_VOLUMES, nullptr, 0, &reply, &length))
        return FALSE;
    if (!reply) {
        reply = HeapZeroAlloc(sizeof(TvAutoVolumeList));
        if (!reply)
            return FALSE;
        length = sizeof(TvAutoVolumeList);
    }
    auto *block = static_cast<BYTE *>(reply);
    TvAutoVolumeList head{};
    if (length < sizeof(head)) {
        HeapRelease(block);
        return Fail(ERROR_INVALID_DATA);
    }
    std::memcpy(&head, block, sizeof(head));
    ULONG recordsLength = length - (ULONG)sizeof(head);
    if (!RecordsFit(block + sizeof(head), recordsLength, head.Count)) {
        HeapRelease(block);
        return Fail(ERROR_INVALID_DATA);
    }
    std::memmove(block, block + sizeof(head), recordsLength);
    std::memset(block + recordsLength, 0, sizeof(head));
    *list = reinterpret_cast<TvAutoVolumeRecord *>(block);
    *count = head.Count;
    return TRUE;
}
