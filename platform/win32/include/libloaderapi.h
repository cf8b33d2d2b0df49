// Library entry points. Shared libraries here get no per-thread attach calls at all, so
// turning them off always succeeds.
#pragma once

#include "minwindef.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

extern "C" {
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
}
