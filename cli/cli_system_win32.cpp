// The tool's own Win32 calls: volume names, reading the start of an image, file presence,
// the wait for a locked file, the caller's rights and the current folder.
#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "cli_disk_layout.h"
#include "cli_paths.h"
#include "cli_system.h"
#include "cli_values.h"

namespace {

// Folds only ASCII a to z, on both sides. The loop stops at the first terminator, so the final
// test must find both strings ended: "FAT" against "FAT32" runs out on one side and gives false.
bool SameNameIgnoringCase(const WCHAR *a, const char *b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        WCHAR x = *a;
        char y = *b;
        if (x >= u'a' && x <= u'z')
            x = (WCHAR)(x - u'a' + u'A');
        if (y >= 'a' && y <= 'z')
            y = (char)(y - 'a' + 'A');
        if (x != (WCHAR)y)
            return false;
    }
    return *a == 0 && *b == 0;
}

// Copies text into a buffer of size bytes, cut at a character boundary.
void CopyUtf8(const std::string &text, char *buffer, size_t size) {
    // One byte is kept for the terminator. size must be at least 1, since size - 1 would wrap at
    // 0; CliDetectFs checks that before calling.
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    // text[length] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // falls inside a character, so it moves back. A two-byte character with size 2 starts at
    // length 1 and ends at 0, giving an empty string rather than half a character.
    while (length > 0 && length < text.size() && ((unsigned char)text[length] & 0xC0) == 0x80)
        --length;
    memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

} // namespace

int CliDetectFs(char letter, char *label, size_t size) {
    // Emptied before the query, so a failed one still leaves a terminated string. A null label or
    // a size of 0 means the caller wants only the code.
    if (label != nullptr && size != 0)
        label[0] = 0;
    WCHAR root[] = {(WCHAR)letter, u':', u'\\', 0};
    WCHAR name[64] = {};
    WCHAR fsName[16] = {};
    if (!GetVolumeInformationW(root, name, 64, nullptr, nullptr, nullptr, fsName, 16))
        return CLI_FS_RAW;
    if (label != nullptr && size != 0)
        CopyUtf8(CliUtf16ToUtf8(name), label, size);
    if (SameNameIgnoringCase(fsName, "NTFS"))
        return CLI_FS_NTFS;
    if (SameNameIgnoringCase(fsName, "FAT32"))
        return CLI_FS_FAT32;
    if (SameNameIgnoringCase(fsName, "FAT"))
        return CLI_FS_FAT;
    if (SameNameIgnoringCase(fsName, "exFAT"))
        return CLI_FS_EXFAT;
    // A volume that is mounted but has another file system also ends here, with its label already
    // filled in.
    return CLI_FS_RAW;
}

bool CliHasDiskLayout(const std::u16string &path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    UCHAR sector[CLI_LAYOUT_SECTOR];
    LARGE_INTEGER offset;
    offset.QuadPart = CLI_LAYOUT_OFFSET;
    DWORD read = 0;
    // The count is checked because ReadFile succeeds with fewer bytes at the end of a file: an
    // image shorter than 4096 + 512 = 4608 bytes has no layout. The sector is examined only after
    // a full read, as it is uninitialised until then.
    bool ok = SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) &&
              ReadFile(file, sector, CLI_LAYOUT_SECTOR, &read, nullptr) && read == CLI_LAYOUT_SECTOR;
    CloseHandle(file);
    return ok && CliIsPlausibleMbr(sector);
}

bool CliFileExists(const std::u16string &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CliIsFolder(const std::u16string &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first or a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Gives up silently after about 5 seconds (20 times 250 ms). The caller is not told how the wait
// ended, so its own open must still handle failure.
void CliWaitForFile(const std::u16string &path) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return;
        }
        // Waiting cures only a sharing violation. A missing file or a denied access returns at
        // once and is left for the caller to meet.
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return;
        Sleep(250);
    }
}

bool CliEngineServiceExists() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return true; // nothing known against it
    SC_HANDLE service = OpenServiceW(manager, u"TvEngine", SERVICE_QUERY_STATUS);
    // The last error is read only when the open failed, and before the handles are closed, which
    // could change it. A refusal such as access denied still counts as the service existing.
    bool exists = service != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

bool CliCallerIsAdministrator() {
    return IsUserAnAdmin() != FALSE;
}

bool CliCurrentFolder(std::u16string &folder) {
    // With no buffer the call returns the length including the terminator, with one it returns the
    // length without: "C:\Work" gives 8, then 7.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0)
        return false;
    folder.assign(needed, u'\0');
    DWORD length = GetCurrentDirectoryW(needed, folder.data());
    // A length of needed or more means the folder changed to a longer one between the two calls.
    // folder then holds no usable text, so callers must not read it after false.
    if (length == 0 || length >= needed)
        return false;
    folder.resize(length);
    return true;
}

bool CliFinalFolderPath(const std::u16string &folder, std::u16string &final) {
    // Access 0 is enough to ask for the name, and FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileW open a folder at all.
    HANDLE handle = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    WCHAR buffer[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleW(handle, buffer, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    // When the buffer is too small the call returns the size it needs, so a length of 268 or more
    // means nothing usable was written.
    if (length == 0 || length >= MAX_PATH + 8)
        return false;
    std::u16string_view name(buffer, length);
    if (name.substr(0, 4) == u"\\\\?\\")
        name.remove_prefix(4);
    final.assign(name);
    return true;
}

bool CliReadSaveFailure(char letter, CliSaveFailure &failure) {
    // Only keys that are there are opened: the engine's "Options" exists while it runs.
    HKEY options = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TvEngine\\Options", 0, KEY_QUERY_VALUE,
                      &options) != ERROR_SUCCESS)
        return false;
    std::u16string name = u"LastFailedSave ";
    name += (char16_t)letter;
    name += u':';
    // Room for a 4-byte status and 1024 UTF-16 units. A longer value makes the query fail and
    // reads as no record.
    unsigned char record[4 + 2048] = {};
    DWORD type = 0, size = sizeof(record);
    // The bytes after the status must make whole UTF-16 units: a size of 10 holds the status and 3
    // units, while 9 is rejected. failure is written only once these checks pass.
    bool read = RegQueryValueExW(options, (LPCWSTR)name.c_str(), nullptr, &type, record, &size) == ERROR_SUCCESS &&
                type == REG_BINARY && size >= 4 && (size - 4) % 2 == 0;
    RegCloseKey(options);
    if (!read)
        return false;
    std::memcpy(&failure.Status, record, 4);
    std::u16string target((size - 4) / 2, u'\0');
    std::memcpy(target.data(), record + 4, size - 4);
    std::u16string_view view(target);
    if (view.substr(0, 4) == u"\\??\\")
        view.remove_prefix(4);
    failure.Target = CliUtf16ToUtf8(view);
    return true;
}
