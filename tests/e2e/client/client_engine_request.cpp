// The engine's own requests, sent as the manager's disk list sends those the library does not wrap.
#include <cstdio>
#include <cstring>
#include <vector>

#include <windows.h>

#include "client.h"

bool SendRecordWithLabel(unsigned long code, const void *record, size_t recordSize, const char *label) {
    // The request is one block, the record first and the label right behind it without its
    // terminating zero; an empty label adds nothing. The record's own length field has to tell
    // where the label ends.
    std::vector<BYTE> request(recordSize + std::strlen(label));
    std::memcpy(request.data(), record, recordSize);
    std::memcpy(request.data() + recordSize, label, std::strlen(label));
    HANDLE engine = CreateFileW(u"\\\\.\\TellvaneVolume", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (engine == INVALID_HANDLE_VALUE) {
        std::printf("cannot open the engine (err %lu)\n", (unsigned long)GetLastError());
        return false;
    }
    DWORD returned = 0;
    BOOL ok =
        DeviceIoControl(engine, (DWORD)code, request.data(), (DWORD)request.size(), nullptr, 0, &returned, nullptr);
    // CloseHandle may change the last error, so the device call's error is kept over it for
    // callers that print GetLastError.
    DWORD error = GetLastError();
    CloseHandle(engine);
    SetLastError(error);
    return ok != FALSE;
}
