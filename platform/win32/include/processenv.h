// The process environment: the current folder.
#pragma once

#include "minwindef.h"

extern "C" {

// The current folder in DOS form: "C:\" is the host's root, so /home/me is "C:\home\me".
// Returns the characters written without the terminator, or the size needed with it when the
// buffer is too small, or 0 with the last error set.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);

} // extern "C"
