// Host files go straight to Linux: nothing in the kernel needs to see them. Share modes
// are not enforced between processes (Linux keeps no such locks).
#include "kernel32/host_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileapi.h"
#include "kernel32/paths.h"
#include "platform_text/utf.h"

namespace tvwin32 {

// Maps the Win32 file calls onto Linux system calls on a descriptor held by HostFileObject.
// OpenHostFile makes the object and puts it in the handle table; calls that take a handle get it
// back through HostFileOf, and calls that take a name turn it into a Linux path through
// HostPathOf. ErrnoToWin32 turns errno into the last error where a call has no special case of its
// own. The destructor closes the descriptor when the last reference goes, and the test for a
// negative value covers an object whose Fd was never set.
HostFileObject::~HostFileObject() {
    if (Fd >= 0)
        ::close(Fd);
}

// ENOENT alone does not say whether the file or its folder is missing, so the parent is looked up:
// /a/b checks /a, /b checks / and a bare b checks the current folder. Calls that work on a
// descriptor have no path and pass an empty string.
DWORD ErrnoToWin32(int error, const std::string &path) {
    switch (error) {
    case ENOENT: {
        std::string::size_type slash = path.find_last_of('/');
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat st;
        return ::stat(parent.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY:
        return ERROR_BUSY;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    default:
        return ERROR_IO_DEVICE;
    }
}

HANDLE OpenHostFile(const std::string &path, DWORD access, DWORD disposition, DWORD flags) {
    bool read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
    bool write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    // Access with neither read nor write bits opens read-only, so the file must still be readable.
    int openFlags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW:
        openFlags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        openFlags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        openFlags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        openFlags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    struct stat before;
    // Taken before the open, since afterwards a file just created looks like one that was there.
    bool existed = ::stat(path.c_str(), &before) == 0;
    bool folder = existed && S_ISDIR(before.st_mode);
    if (folder && (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition != OPEN_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED); // folders are not opened as files here
        return INVALID_HANDLE_VALUE;
    }
    // O_PATH gives a descriptor that only names the folder: GetFinalPathNameByHandleW works on it,
    // while a read fails with EBADF, which becomes ERROR_INVALID_HANDLE.
    int fd = folder ? ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : ::open(path.c_str(), openFlags, 0666);
    if (fd < 0) {
        SetLastError(ErrnoToWin32(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<HostFileObject>();
    file->Fd = fd;
    // As the system does: an open that could have created the file says whether it existed.
    bool mayCreate = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(mayCreate && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return InsertHandle(file);
}

} // namespace tvwin32

using namespace tvwin32;

namespace {

// A device handle is valid but takes no file calls here, so it gets a different error from the
// other kinds. The returned reference keeps the descriptor open through the call even if another
// thread closes the handle.
std::shared_ptr<HostFileObject> HostFileOf(HANDLE handle) {
    std::shared_ptr<Object> object = ReferenceHandle(handle);
    if (!object)
        return nullptr;
    if (object->Kind != ObjectKind::HostFile) {
        SetLastError(object->Kind == ObjectKind::Device ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<HostFileObject>(object);
}

bool HostPathOf(LPCWSTR name, std::string &path) {
    PathTarget target = ClassifyPath(name);
    if (target.Kind == PathKind::Host) {
        path = target.HostPath;
        return true;
    }
    // Files on the engine's volumes are not reachable from here.
    SetLastError(target.Kind == PathKind::Invalid ? target.Error : ERROR_PATH_NOT_FOUND);
    return false;
}

// OffsetHigh 1 and Offset 0x10 give 0x100000010.
ULONGLONG OffsetOf(const OVERLAPPED *overlapped) {
    return (ULONGLONG)overlapped->u.s.OffsetHigh << 32 | overlapped->u.s.Offset;
}

// Repeats the system call until length bytes have moved, because Linux may move fewer in one call:
// of 10 bytes, 4 and then 6. With an OVERLAPPED the position comes from its offset and the file
// position stays put; without one the file position is used and advances. An error partway returns
// FALSE with *done still 0.
BOOL Transfer(HANDLE hFile, LPVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED overlapped, bool write) {
    if (done)
        *done = 0;
    auto file = HostFileOf(hFile);
    if (!file)
        return FALSE;
    if (!buffer && length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t total = 0;
    while (total < length) {
        BYTE *p = static_cast<BYTE *>(buffer) + total;
        ssize_t n;
        if (overlapped) {
            off_t at = (off_t)(OffsetOf(overlapped) + total);
            n = write ? ::pwrite(file->Fd, p, length - total, at) : ::pread(file->Fd, p, length - total, at);
        } else {
            n = write ? ::write(file->Fd, p, length - total) : ::read(file->Fd, p, length - total);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastError(ErrnoToWin32(errno, ""));
            return FALSE;
        }
        if (n == 0)
            break; // end of file: a short read is a success
        total += (size_t)n;
    }
    if (done)
        *done = (DWORD)total;
    if (overlapped) {
        overlapped->Internal = STATUS_SUCCESS;
        overlapped->InternalHigh = total;
    }
    return TRUE;
}

} // namespace

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                         LPOVERLAPPED lpOverlapped) {
    return Transfer(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped, false);
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                          LPOVERLAPPED lpOverlapped) {
    return Transfer(hFile, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped,
                    true);
}

extern "C" BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = HostFileOf(hFile);
    if (!file)
        return FALSE;
    struct stat st;
    if (!lpFileSize || ::fstat(file->Fd, &st) != 0) {
        SetLastError(lpFileSize ? ErrnoToWin32(errno, "") : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                 DWORD dwMoveMethod) {
    auto file = HostFileOf(hFile);
    if (!file)
        return FALSE;
    static constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The move methods 0, 1 and 2 index Whence, so a larger value must stop here.
    if (dwMoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t at = ::lseek(file->Fd, (off_t)liDistanceToMove.QuadPart, Whence[dwMoveMethod]);
    if (at < 0) {
        // With a valid whence, EINVAL means the new position would be negative; ErrnoToWin32 would
        // report it as a bad parameter.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin32(errno, ""));
        return FALSE;
    }
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = at;
    return TRUE;
}

extern "C" BOOL SetEndOfFile(HANDLE hFile) {
    auto file = HostFileOf(hFile);
    if (!file)
        return FALSE;
    // A move by 0 returns the current position, which becomes the file's size: at position 100, a
    // 250-byte file is cut and a 40-byte one grows with zeros. Transfers with an OVERLAPPED do not
    // move this position.
    off_t at = ::lseek(file->Fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(file->Fd, at) != 0) {
        SetLastError(ErrnoToWin32(errno, ""));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = HostFileOf(hFile);
    if (!file)
        return FALSE;
    if (::fsync(file->Fd) != 0) {
        SetLastError(ErrnoToWin32(errno, ""));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string path;
    if (!HostPathOf(lpFileName, path))
        return FALSE;
    // On Linux only the name goes; handles already open keep working on the file's data.
    if (::unlink(path.c_str()) != 0) {
        SetLastError(ErrnoToWin32(errno, path));
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string path;
    if (!HostPathOf(lpFileName, path))
        return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(ErrnoToWin32(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // The test is made for this process, so the mark depends on its rights and on a read-only
    // mount as well as on the file's mode. Folders never get it.
    if (::access(path.c_str(), W_OK) != 0 && !S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL stands only alone, so it is the answer when no other attribute was
    // set.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

extern "C" BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!HostPathOf(lpPathName, path))
        return FALSE;
    if (::mkdir(path.c_str(), 0777) != 0) {
        // A name already taken is ERROR_ALREADY_EXISTS when making a folder, where ErrnoToWin32
        // would give ERROR_FILE_EXISTS.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToWin32(errno, path));
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags) {
    if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) || (!lpszFilePath && cchFilePath)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto file = HostFileOf(hFile);
    if (!file)
        return 0;
    // The kernel keeps the name an open file is reached by, every link resolved.
    std::string link = "/proc/self/fd/" + std::to_string(file->Fd);
    char target[4096];
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
    struct stat st;
    // readlink neither ends the text with a zero nor reports a cut, so a full buffer counts as too
    // long. Targets such as pipe:[123] have no leading slash, and a file with no links left has
    // been deleted.
    if (n <= 0 || n == (ssize_t)sizeof(target) || target[0] != '/' || ::fstat(file->Fd, &st) != 0 ||
        (!S_ISDIR(st.st_mode) && st.st_nlink == 0)) {
        SetLastError(ERROR_PATH_NOT_FOUND); // gone, or not a name of this file system
        return 0;
    }
    std::u16string name;
    if (!tvplatform::Utf8ToUtf16(std::string_view(target, (size_t)n), name)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    for (char16_t &c : name)
        if (c == u'/')
            c = u'\\';
    name.insert(0, u"\\\\?\\C:");
    // The two results count differently: a buffer too small returns the size needed with the
    // closing zero, success returns the length without it. For /home/a the name is \\?\C:\home\a,
    // 13 characters, so a buffer of 13 returns 14 and writes nothing, while one of 14 is filled
    // and returns 13.
    if (name.size() >= cchFilePath)
        return (DWORD)name.size() + 1;
    std::copy(name.begin(), name.end(), lpszFilePath);
    lpszFilePath[name.size()] = 0;
    return (DWORD)name.size();
}
