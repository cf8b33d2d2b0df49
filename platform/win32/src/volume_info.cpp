// The current folder and volume information.
#include <windows.h>

#include <unistd.h>

#include <string>

#include "paths.h"

namespace {

// Copies text and its terminator when it fits; otherwise reports the size needed.
DWORD CopyOut(const std::u16string &text, DWORD size, LPWSTR buffer)
{
    // The two results count differently: "C:\tmp" returns 6 when copied, but 7, with the
    // terminator, when the buffer is null or too small.
    if (size < text.size() + 1 || !buffer)
        return (DWORD)text.size() + 1;
    // copy() writes no terminator, so the next line adds it.
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return (DWORD)text.size();
}

// A null buffer means the caller does not want the name and counts as success. Even an empty name
// needs room for its terminator, so size 0 with a buffer fails.
bool CopyName(const char16_t *name, LPWSTR buffer, DWORD size)
{
    std::u16string text(name);
    if (!buffer)
        return true;
    if (size < text.size() + 1)
        return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

} // namespace

extern "C" DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    char cwd[4096];
    std::u16string folder;
    if (!getcwd(cwd, sizeof cwd) || !tvwin32::Utf8ToUtf16(cwd, folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // "/home/a" becomes "\home\a", and with the drive in front "C:\home\a".
    for (auto &c : folder)
        if (c == u'/')
            c = u'\\';
    return CopyOut(u"C:" + folder, nBufferLength, lpBuffer);
}

extern "C" BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                      LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                      LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                      DWORD nFileSystemNameSize)
{
    // Accepts exactly a letter, a colon and a backslash. The order of the tests keeps a short
    // string from being read past its terminator.
    if (!lpRootPathName || !IsCharAlphaW(lpRootPathName[0]) || lpRootPathName[1] != u':' ||
        lpRootPathName[2] != u'\\' || lpRootPathName[3]) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43), so both cases name the one volume.
    if ((lpRootPathName[0] & ~0x20) != u'C') {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return FALSE;
    }
    // The host volume, as the kernel's file system reports it.
    if (!CopyName(u"", lpVolumeNameBuffer, nVolumeNameSize) ||
        !CopyName(u"NTFS", lpFileSystemNameBuffer, nFileSystemNameSize)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    // Each of the numeric results is optional.
    if (lpVolumeSerialNumber)
        *lpVolumeSerialNumber = 0;
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags)
        *lpFileSystemFlags = 0;
    return TRUE;
}
