// The library frame: entry point, connection to the engine, errors, memory.
#include "tvapi_internal.h"

namespace tvapi {

CRITICAL_SECTION LibraryLock;
HANDLE EngineDevice = nullptr;
TvapiNotifyCallback StoredCallback = nullptr;

namespace {

HANDLE NotifyThread = nullptr;
bool Initialised = false;

// Step 9 of a failed connection: back to the loaded state, the deciding error kept.
void UndoConnection() {
    KeepLastError keep;
    CacheClear();
    if (NotifyThread) {
        TerminateThread(NotifyThread, 1);
        CloseHandle(NotifyThread);
        NotifyThread = nullptr;
    }
    if (EngineDevice) {
        CloseHandle(EngineDevice);
        EngineDevice = nullptr;
    }
}

bool Connect() {
    HANDLE device = CreateFileW(TV_CONTROL_USER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    EngineDevice = device;
    NotifyThread = CreateThread(nullptr, 0, NotifyThreadProc, nullptr, 0, nullptr);
    if (!NotifyThread)
        return false;
    TvRegisterClientRequest registration{};
    registration.Thread = (ULONGLONG)(ULONG_PTR)NotifyThread;
    registration.ApcRoutine = (ULONGLONG)(ULONG_PTR)&NotifyApcRoutine;
    // The volume cache is read when first needed: a connection that only creates a volume and
    // links it never reads the others.
    return SendRequest(IOCTL_TV_REGISTER_CLIENT, &registration, sizeof(registration), nullptr, 0);
}

} // namespace
} // namespace tvapi

using namespace tvapi;

extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&LibraryLock);
        DisableThreadLibraryCalls(nullptr);
    } else if (reason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&LibraryLock);
    }
    return TRUE;
}

extern "C" BOOL8 TvapiInitialize(TvapiNotifyCallback callback) {
    LockScope lock;
    if (!callback)
        return FALSE;
    if (Initialised)
        return TRUE;
    if (!Connect()) {
        UndoConnection();
        return FALSE;
    }
    StoredCallback = callback;
    Initialised = true;
    return TRUE;
}

extern "C" ULONG TvapiGetErrorCode(void) {
    return GetLastError();
}

extern "C" PVOID TvapiAllocate(ULONG bytes) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

extern "C" void TvapiFree(PVOID *p) {
    if (p && *p) {
        HeapFree(GetProcessHeap(), 0, *p);
        *p = nullptr;
    }
}
