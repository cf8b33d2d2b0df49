// Device-control requests and the results of completed requests.
#pragma once

#include "minwindef.h"

extern "C" {
// Synchronous and buffered: the call returns when the driver has completed the request.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
// Reads the status block in lpOverlapped (Internal = NTSTATUS, InternalHigh = bytes) and
// sets the last error to the status's Win32 code when it is not a success.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
}
