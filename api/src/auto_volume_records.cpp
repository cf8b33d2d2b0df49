// Readers of the packed auto-volume records a list holds: the walk from one record to the
// next, and terminated copies of the label, image path and initial folders.
#include <cstring>

#include "tvapi_internal.h"

namespace tvapi {
namespace {

TvAutoVolumeRecord HeadOf(const TvAutoVolumeRecord *record) {
    TvAutoVolumeRecord head;
    std::memcpy(&head, record, sizeof(head));
    return head;
}

const BYTE *PartsOf(const TvAutoVolumeRecord *record) {
    return reinterpret_cast<const BYTE *>(record) + sizeof(TvAutoVolumeRecord);
}

bool HasPrefix(const WCHAR *path, ULONG length, PCWSTR prefix) {
    ULONG prefixLength = WideLength(prefix);
    return length >= prefixLength && StrCmpNIW(path, prefix, (int)prefixLength) == 0;
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" TvAutoVolumeRecord *TvapiGetNextAutoVolume(TvAutoVolumeRecord *record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<TvAutoVolumeRecord *>(reinterpret_cast<BYTE *>(record) +
                                                  TvAutoVolumeRecordSize(HeadOf(record)));
}

extern "C" ULONG TvapiGetAutoVolumeSize(const TvAutoVolumeRecord *record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return (ULONG)TvAutoVolumeRecordSize(HeadOf(record));
}

extern "C" PSTR TvapiGetAutoVolumeLabel(const TvAutoVolumeRecord *record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TvAutoVolumeRecord head = HeadOf(record);
    auto *label = static_cast<PSTR>(HeapZeroAlloc((SIZE_T)head.LabelLength + 1));
    if (label && head.LabelLength)
        std::memcpy(label, PartsOf(record), head.LabelLength);
    return label;
}

// The stored NT path in its Win32 form: "\DosDevices\" or "\??\" dropped, the drive letter
// upper-cased.
extern "C" PWSTR TvapiGetAutoVolumeImagePath(const TvAutoVolumeRecord *record) {
    if (!record) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TvAutoVolumeRecord head = HeadOf(record);
    ULONG length = head.PathLength / sizeof(WCHAR);
    if (length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *stored = static_cast<PWSTR>(HeapZeroAlloc((SIZE_T)(length + 1) * sizeof(WCHAR)));
    if (!stored)
        return nullptr;
    std::memcpy(stored, PartsOf(record) + head.LabelLength, (SIZE_T)length * sizeof(WCHAR));
    ULONG skip = 0;
    if (HasPrefix(stored, length, u"\\DosDevices\\"))
        skip = 12;
    else if (HasPrefix(stored, length, u"\\??\\"))
        skip = 4;
    std::memmove(stored, stored + skip, (SIZE_T)(length - skip + 1) * sizeof(WCHAR));
    if (stored[0] && IsCharAlphaW(stored[0]))
        stored[0] = TvapiLetterToUpper(stored[0]);
    return stored;
}

// One block: count pointers, then the terminated strings they point to. An entry whose
// length reaches past the list ends the walk as a damaged record.
extern "C" BOOL8 TvapiGetInitialFolders(const TvAutoVolumeRecord *record, PWSTR **folders, ULONG *count) {
    if (!record || !folders || !count)
        return Fail(ERROR_INVALID_PARAMETER);
    TvAutoVolumeRecord head = HeadOf(record);
    *folders = nullptr;
    *count = 0;
    if (head.FoldersLength == 0)
        return TRUE;
    const BYTE *list = PartsOf(record) + head.LabelLength + head.PathLength;
    ULONG entries = 0;
    for (ULONG at = 0; at < head.FoldersLength; entries++) {
        USHORT bytes = 0;
        if (head.FoldersLength - at < sizeof(bytes))
            return Fail(ERROR_INVALID_DATA);
        std::memcpy(&bytes, list + at, sizeof(bytes));
        if (bytes % sizeof(WCHAR) != 0 || bytes > head.FoldersLength - at - sizeof(bytes))
            return Fail(ERROR_INVALID_DATA);
        at += sizeof(bytes) + bytes;
    }
    SIZE_T arrayBytes = (SIZE_T)entries * sizeof(PWSTR);
    auto *block = static_cast<BYTE *>(HeapZeroAlloc(arrayBytes + head.FoldersLength));
    if (!block)
        return FALSE;
    auto *array = reinterpret_cast<PWSTR *>(block);
    BYTE *text = block + arrayBytes;
    for (ULONG i = 0, at = 0; i < entries; i++) {
        USHORT bytes = 0;
        std::memcpy(&bytes, list + at, sizeof(bytes));
        array[i] = reinterpret_cast<PWSTR>(text);
        std::memcpy(text, list + at + sizeof(bytes), bytes);
        // Each string takes its entry's length + 2 bytes: the terminator is the zero fill.
        text += bytes + sizeof(WCHAR);
        at += sizeof(bytes) + bytes;
    }
    *folders = array;
    *count = entries;
    return TRUE;
}

extern "C" WCHAR TvapiLetterToUpper(WCHAR letter) {
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)letter);
}
