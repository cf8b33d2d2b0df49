/*
 * Accepts every module handle and reports success, doing nothing else.
 */
#include "libloaderapi.h"

extern "C" BOOL DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}
