// Last errors are per thread, as the system keeps them.
#include "errhandlingapi.h"

namespace {
thread_local DWORD LastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError(void) {
    return LastError;
}

extern "C" void SetLastError(DWORD dwErrCode) {
    LastError = dwErrCode;
}
