// CreateFileW and the kernel's devices: an open of a kernel name goes over the transport
// and the handle keeps that transport; device-control requests are synchronous.
#include <cstring>
#include <vector>

#include "kernel32/drives.h"
#include "fileapi.h"
#include "kernel32/host_files.h"
#include "ioapiset.h"
#include "kernel32/paths.h"
#include "stringapiset.h"
#include "tvwin32/transport.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

// Opens files and kernel devices for CreateFileW and carries control requests to the kernel side.
// CreateFileW sorts the path: a host path goes to OpenHostFile, a kernel name goes over the
// current transport and comes back as a handle to one of these objects. The object holds both the
// transport and the remote handle, so DeviceIoControl uses the road the device was opened on even
// if the current one has changed. The destructor closes the remote handle through Road, so both
// fields must be set before the last reference goes.
struct DeviceObject : Object {
    DeviceObject() : Object(ObjectKind::Device) {}
    ~DeviceObject() override { Road->Close(Remote); }
    std::shared_ptr<Transport> Road;
    ULONGLONG Remote = 0;
};

// NT create dispositions and options for a Win32 creation disposition.
constexpr ULONG NtDisposition[] = {0, 2 /*FILE_CREATE*/, 5 /*FILE_OVERWRITE_IF*/, 1 /*FILE_OPEN*/, 3 /*FILE_OPEN_IF*/,
                                   4 /*FILE_OVERWRITE*/};
constexpr ULONG FileSynchronousIoNonalert = 0x00000020;
constexpr ULONG FileNonDirectoryFile = 0x00000040;

// The disposition indexes NtDisposition, so it must be 1 to 5, which CreateFileW checks first:
// CREATE_ALWAYS, 2, gives 5, FILE_OVERWRITE_IF.
HANDLE OpenKernelName(const std::u16string &ntPath, DWORD access, DWORD share, DWORD disposition) {
    std::shared_ptr<Transport> road = CurrentTransport();
    ULONGLONG remote = 0;
    // NT wants SYNCHRONIZE access together with the synchronous option, so it is added whatever
    // the caller asked for.
    NTSTATUS status = road->Open(ntPath, access | SYNCHRONIZE, share, NtDisposition[disposition],
                                 FileSynchronousIoNonalert | FileNonDirectoryFile, &remote);
    if (!CompleteStatus(status))
        return INVALID_HANDLE_VALUE;
    auto device = std::make_shared<DeviceObject>();
    device->Road = std::move(road);
    device->Remote = remote;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(device);
}

} // namespace

// FileNonDirectoryFile is left out, unlike in OpenKernelName, since with rootFolder the target is
// a folder. On success the caller must close *remote on the same road.
NTSTATUS OpenDrive(Transport &road, WCHAR letter, bool rootFolder, ULONGLONG *remote) {
    std::u16string name = u"\\??\\";
    name += letter;
    name += u':';
    if (rootFolder)
        name += u'\\';
    return road.Open(name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     NtDisposition[OPEN_EXISTING], FileSynchronousIoNonalert, remote);
}

} // namespace tvwin32

using namespace tvwin32;

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                              DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING || hTemplateFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED); // every handle here is synchronous
        return INVALID_HANDLE_VALUE;
    }
    PathTarget target = ClassifyPath(lpFileName);
    switch (target.Kind) {
    case PathKind::Kernel:
        return OpenKernelName(target.NtPath, dwDesiredAccess, dwShareMode, dwCreationDisposition);
    case PathKind::Host:
        return OpenHostFile(target.HostPath, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
    case PathKind::Invalid:
        break;
    }
    SetLastError(target.Error);
    return INVALID_HANDLE_VALUE;
}

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED lpOverlapped) {
    auto device = ReferenceHandleAs<DeviceObject>(hDevice, ObjectKind::Device);
    if (!device)
        return FALSE;
    // A null buffer is accepted only with length 0, and lpBytesReturned or lpOverlapped must be
    // there to take the byte count.
    if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize) || (!lpBytesReturned && !lpOverlapped)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG_PTR information = 0;
    NTSTATUS status = device->Road->DeviceControl(device->Remote, dwIoControlCode, lpInBuffer, nInBufferSize,
                                                  lpOutBuffer, nOutBufferSize, &information);
    // A warning (the output was cut) still reports the bytes; an error reports none.
    if (NT_ERROR(status))
        information = 0;
    if (lpBytesReturned)
        *lpBytesReturned = (DWORD)information;
    if (lpOverlapped) {
        // The cast through ULONG keeps a negative status from being sign-extended;
        // GetOverlappedResult narrows it back the same way.
        lpOverlapped->Internal = (ULONG_PTR)(ULONG)status;
        lpOverlapped->InternalHigh = information;
    }
    // STATUS_PENDING passes NT_SUCCESS, so it is excluded by name. A warning such as
    // STATUS_BUFFER_OVERFLOW, 0x80000005, is neither success nor error: the call returns FALSE but
    // the byte count stays.
    if (NT_SUCCESS(status) && status != STATUS_PENDING)
        return TRUE;
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

// Reads the outcome left in the OVERLAPPED by the earlier call, without waiting or looking at the
// handle.
extern "C" BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL) {
    if (!lpOverlapped || !lpNumberOfBytesTransferred) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NTSTATUS status = (NTSTATUS)(ULONG)lpOverlapped->Internal;
    *lpNumberOfBytesTransferred = (DWORD)lpOverlapped->InternalHigh;
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE); // nothing here stays pending
        return FALSE;
    }
    if (NT_SUCCESS(status))
        return TRUE;
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

extern "C" UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
    if (!lpRootPathName || !IsCharAlphaW(lpRootPathName[0]) || lpRootPathName[1] != u':' ||
        (lpRootPathName[2] && (lpRootPathName[2] != u'\\' || lpRootPathName[3])))
        return DRIVE_NO_ROOT_DIR;
    // Clearing bit 0x20 makes an ASCII letter upper case: d, 0x64, becomes D, 0x44.
    WCHAR letter = (WCHAR)(lpRootPathName[0] & ~0x20);
    if (letter == u'C')
        return DRIVE_FIXED;
    ULONGLONG remote = 0;
    std::shared_ptr<Transport> road = CurrentTransport();
    if (!NT_SUCCESS(OpenDrive(*road, letter, false, &remote)))
        return DRIVE_NO_ROOT_DIR;
    road->Close(remote);
    return DRIVE_FIXED;
}
