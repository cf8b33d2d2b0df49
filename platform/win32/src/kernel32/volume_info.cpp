// The current folder and volume information.
#include <windows.h>
#include <winternl.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel32/drives.h"
#include "kernel32/objects.h"
#include "kernel32/paths.h"
#include "platform_text/utf.h"

namespace {

// The file system's records, as ZwQueryVolumeInformationFile writes them.
constexpr ULONG FileFsVolumeInformationClass = 1;
constexpr ULONG FileFsAttributeInformationClass = 5;
constexpr size_t VolumeRecordHead = 18;    // creation time, serial, label length, supports objects
constexpr size_t AttributeRecordHead = 12; // attributes, longest component, name length
constexpr ULONG RecordCapacity = 512;

struct VolumeFacts {
    std::u16string Label;
    std::u16string FileSystem;
    DWORD Serial = 0;
    DWORD MaximumComponent = 0;
    DWORD Flags = 0;
};

template <typename T> T Field(const std::vector<BYTE> &record, size_t at) {
    T value;
    std::memcpy(&value, record.data() + at, sizeof(T));
    return value;
}

// One record of the volume behind an open handle, with the UTF-16 text it ends in; false
// with the last error set when the file system does not answer or the record is malformed.
bool QueryRecord(tvwin32::Transport &road, ULONGLONG remote, ULONG informationClass, size_t head, size_t textLengthAt,
                 std::vector<BYTE> &record, std::u16string &text) {
    record.assign(RecordCapacity, 0);
    ULONG_PTR returned = 0;
    NTSTATUS status = road.QueryVolume(remote, informationClass, record.data(), RecordCapacity, &returned);
    if (!tvwin32::CompleteStatus(status))
        return false;
    ULONG textBytes = returned >= head ? Field<ULONG>(record, textLengthAt) : 0;
    if (returned < head || textBytes % 2 != 0 || textBytes > returned - head) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    text.assign(textBytes / 2, u'\0');
    std::memcpy(text.data(), record.data() + head, textBytes);
    return true;
}

// The file system mounted on drive X, asked of the kernel as the system asks it.
bool QueryDriveFacts(WCHAR letter, VolumeFacts &facts) {
    std::shared_ptr<tvwin32::Transport> road = tvwin32::CurrentTransport();
    ULONGLONG remote = 0;
    if (!tvwin32::CompleteStatus(tvwin32::OpenDrive(*road, letter, true, &remote)))
        return false;
    std::vector<BYTE> record;
    bool ok = QueryRecord(*road, remote, FileFsVolumeInformationClass, VolumeRecordHead, 12, record, facts.Label);
    if (ok)
        facts.Serial = Field<ULONG>(record, 8);
    ok = ok &&
         QueryRecord(*road, remote, FileFsAttributeInformationClass, AttributeRecordHead, 8, record, facts.FileSystem);
    if (ok) {
        facts.Flags = Field<ULONG>(record, 0);
        facts.MaximumComponent = Field<ULONG>(record, 4);
    }
    DWORD error = GetLastError();
    road->Close(remote);
    SetLastError(error);
    return ok;
}

// Copies text and its terminator when it fits; otherwise reports the size needed.
DWORD CopyOut(const std::u16string &text, DWORD size, LPWSTR buffer) {
    if (size < text.size() + 1 || !buffer)
        return (DWORD)text.size() + 1;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return (DWORD)text.size();
}

bool CopyName(const std::u16string &text, LPWSTR buffer, DWORD size) {
    if (!buffer)
        return true;
    if (size < text.size() + 1)
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

} // namespace

extern "C" DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    char cwd[4096];
    std::u16string folder;
    if (!getcwd(cwd, sizeof cwd) || !tvplatform::Utf8ToUtf16(cwd, folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    for (auto &c : folder)
        if (c == u'/')
            c = u'\\';
    return CopyOut(u"C:" + folder, nBufferLength, lpBuffer);
}

extern "C" BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                      LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                      LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                      DWORD nFileSystemNameSize) {
    if (!lpRootPathName || !IsCharAlphaW(lpRootPathName[0]) || lpRootPathName[1] != u':' ||
        lpRootPathName[2] != u'\\' || lpRootPathName[3]) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    VolumeFacts facts;
    WCHAR letter = (WCHAR)(lpRootPathName[0] & ~0x20);
    if (letter == u'C') {
        // The host volume, as the kernel's file system reports it.
        facts.FileSystem = u"NTFS";
        facts.MaximumComponent = 255;
    } else if (!QueryDriveFacts(letter, facts)) {
        return FALSE;
    }
    if (!CopyName(facts.Label, lpVolumeNameBuffer, nVolumeNameSize) ||
        !CopyName(facts.FileSystem, lpFileSystemNameBuffer, nFileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = facts.Serial;
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = facts.MaximumComponent;
    if (lpFileSystemFlags)
        *lpFileSystemFlags = facts.Flags;
    return TRUE;
}
