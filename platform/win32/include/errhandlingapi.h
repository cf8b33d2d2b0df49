// The calling thread's last error.
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
}
