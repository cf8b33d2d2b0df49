/*
 * Wraps a platform file handle for reading: the constructor opens it, the destructor closes it,
 * and failures show up as return values, not exceptions.
 */
#include "host_file.h"

#include "wide_text.h"

namespace mgr {

// A failed open leaves INVALID_HANDLE_VALUE, which the other methods test first.
THostFile::THostFile(const std::string &path) {
    Handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

THostFile::~THostFile() {
    if (Opened())
        CloseHandle(Handle);
}

int64_t THostFile::Size() const {
    LARGE_INTEGER size{};
    if (!Opened() || !GetFileSizeEx(Handle, &size))
        return -1;
    return size.QuadPart;
}

// Moves the handle's single file position, so threads must not share an object. Near the end of
// the file the count can be below length.
int64_t THostFile::ReadAt(uint64_t offset, void *buffer, uint32_t length) const {
    LARGE_INTEGER at{};
    at.QuadPart = (LONGLONG)offset;
    if (!Opened() || !SetFilePointerEx(Handle, at, nullptr, FILE_BEGIN))
        return -1;
    DWORD done = 0;
    if (!ReadFile(Handle, buffer, length, &done, nullptr))
        return -1;
    return done;
}

// A folder does not count as a file.
bool HostFileExists(const std::string &path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace mgr
