// CloseHandle and DuplicateHandle within this process.
#include "handleapi.h"
#include "kernel32/objects.h"
#include "processthreadsapi.h"

using namespace tvwin32;

extern "C" BOOL CloseHandle(HANDLE hObject) {
    // Closing the object may talk to the machine (a device or key); the last reference goes
    // outside the table's lock.
    return RemoveHandle(hObject) ? TRUE : FALSE;
}

extern "C" BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
    // Handles of other processes do not exist here.
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpTargetHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Object> object = ReferenceHandle(hSourceHandle);
    if (!object)
        return FALSE;
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) && hSourceHandle != GetCurrentThread())
        RemoveHandle(hSourceHandle);
    *lpTargetHandle = InsertHandle(std::move(object));
    return TRUE;
}
