// Leftover files of killed saves: found by listing the target's folder, each opened without
// following a link and with the access check of the save or load, then deleted by that handle.
#include "image/image_leftovers.h"

#include <nt/fs.h>

#include <cstddef>

#include "file_delete.h"
#include "image/image_file.h"
#include "pool.h"

namespace {

constexpr USHORT kSuffixChars = sizeof(kImgSaveSuffix) / sizeof(WCHAR) - 1;
constexpr USHORT kTailChars = kSuffixChars + kImgSaveDigits;
constexpr ULONG kListBufferSize = 16 * 1024;

bool IsLowerHexDigit(WCHAR c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// Whether name (one entry of the folder) is base, exactly, followed by the save's tail.
bool IsLeftoverOf(const WCHAR *name, ULONG nameChars, const WCHAR *base, ULONG baseChars) {
    if (nameChars != baseChars + kTailChars ||
        RtlCompareMemory(name, base, baseChars * sizeof(WCHAR)) != baseChars * sizeof(WCHAR)) {
        return false;
    }
    const WCHAR *tail = name + baseChars;
    if (RtlCompareMemory(tail, kImgSaveSuffix, kSuffixChars * sizeof(WCHAR)) != kSuffixChars * sizeof(WCHAR)) {
        return false;
    }
    for (USHORT i = kSuffixChars; i < kTailChars; i++) {
        if (!IsLowerHexDigit(tail[i])) {
            return false;
        }
    }
    return true;
}

// Deletes the file at path when it is a regular file: opened as itself, never through a link.
void DeleteIfRegular(PCUNICODE_STRING path, BOOLEAN checkAccess) {
    HANDLE file = nullptr;
    if (!NT_SUCCESS(ImgFileOpen(path, FILE_OPEN, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_REPARSE_POINT,
                                checkAccess, &file))) {
        return; // gone already, held by a save at work, or not the caller's to delete
    }
    FILE_BASIC_INFORMATION basic = {};
    IO_STATUS_BLOCK io = {};
    if (NT_SUCCESS(ZwQueryInformationFile(file, &io, &basic, sizeof(basic), FileBasicInformation)) &&
        (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
        PxDeleteFileByHandle(file);
    }
    ZwClose(file);
}

// Deletes the leftovers among one batch of folder entries; path holds the target followed by
// room for the tail, which each candidate's own tail fills in.
void DropListed(const UCHAR *entries, ULONG length, const WCHAR *base, ULONG baseChars, UNICODE_STRING *path,
                BOOLEAN checkAccess) {
    constexpr ULONG kFixed = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    for (ULONG at = 0; at + kFixed <= length;) {
        auto *entry = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION *>(entries + at);
        if (entry->FileNameLength <= length - at - kFixed &&
            (entry->FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
            IsLeftoverOf(entry->FileName, entry->FileNameLength / sizeof(WCHAR), base, baseChars)) {
            RtlCopyMemory(path->Buffer + (path->Length / sizeof(WCHAR) - kTailChars), entry->FileName + baseChars,
                          kTailChars * sizeof(WCHAR));
            DeleteIfRegular(path, checkAccess);
        }
        if (entry->NextEntryOffset == 0) {
            break;
        }
        at += entry->NextEntryOffset;
    }
}

} // namespace

void ImgDropSaveLeftovers(PCUNICODE_STRING target, BOOLEAN checkAccess) {
    if (target == nullptr || target->Buffer == nullptr || target->Length > MAXUSHORT - kTailChars * sizeof(WCHAR)) {
        return;
    }
    UNICODE_STRING folder, name;
    if (!ImgSplitPath(target, &folder, &name)) {
        return;
    }
    HANDLE list = nullptr;
    if (!NT_SUCCESS(ImgFileOpen(&folder, FILE_OPEN, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_DIRECTORY_FILE,
                                checkAccess, &list))) {
        return;
    }
    UNICODE_STRING path;
    path.Length = path.MaximumLength = (USHORT)(target->Length + kTailChars * sizeof(WCHAR));
    path.Buffer = static_cast<WCHAR *>(PxAllocHook(path.Length, PX_TAG_COPY, PagedPool));
    auto *entries = static_cast<UCHAR *>(PxAllocHook(kListBufferSize, PX_TAG_COPY, PagedPool));
    if (path.Buffer != nullptr && entries != nullptr) {
        RtlCopyMemory(path.Buffer, target->Buffer, target->Length);
        UNICODE_STRING pattern = RTL_CONSTANT_STRING(u"*.tvsave-*");
        for (BOOLEAN restart = TRUE;; restart = FALSE) {
            IO_STATUS_BLOCK io = {};
            if (!NT_SUCCESS(ZwQueryDirectoryFile(list, nullptr, nullptr, nullptr, &io, entries, kListBufferSize,
                                                 FileBothDirectoryInformation, FALSE, &pattern, restart))) {
                break; // no (more) entries
            }
            DropListed(entries, (ULONG)io.Information, name.Buffer, name.Length / sizeof(WCHAR), &path, checkAccess);
        }
    }
    if (entries != nullptr) {
        PxFree(entries);
    }
    if (path.Buffer != nullptr) {
        PxFree(path.Buffer);
    }
    ZwClose(list);
}
