// Exports whose requests come with the auto-volume, formatting, utility and installation
// work. Until then they refuse with ERROR_CALL_NOT_IMPLEMENTED, so callers see a clear
// failure instead of a missing symbol.
#include "tvapi_internal.h"

using namespace tvapi;

extern "C" {

// Each export here except TvapiLetterToUpper only sets the last error and returns its type's
// failure value: FALSE, a null pointer or a size of 0. The arguments are not looked at and output
// parameters are not written, so a caller must test the result before reading them. The signatures
// have to match the declarations in the header, since callers are built against those.
BOOL8 TvapiAddAutoVolume(WCHAR, ULONG, ULONG, ULONGLONG, ULONG, PCSTR, PCWSTR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiAddAutoVolumeEx(WCHAR, const WCHAR *, UCHAR, ULONG, ULONG, ULONG, ULONGLONG, ULONG, PCSTR, PCWSTR,
                           const WCHAR *const *, ULONG, ULONG, ULONG) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiDeleteAutoVolume(WCHAR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiDeleteAllAutoVolumes(void) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiGetAutoVolumes(TvAutoVolumeRecord **, ULONG *) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
// Fail yields a BOOL8, so the exports that return a pointer or a size set the error themselves.
TvAutoVolumeRecord *TvapiGetNextAutoVolume(TvAutoVolumeRecord *) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
// A size of 0 would keep a caller that steps by it on the same record, so it has to be treated as
// a failure.
ULONG TvapiGetAutoVolumeSize(const TvAutoVolumeRecord *) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}
PSTR TvapiGetAutoVolumeLabel(const TvAutoVolumeRecord *) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
PWSTR TvapiGetAutoVolumeImagePath(const TvAutoVolumeRecord *) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}
BOOL8 TvapiGetInitialFolders(const TvAutoVolumeRecord *, PWSTR **, ULONG *) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
// This one needs no engine request and does its work. CharUpperW takes a value whose high part is
// zero as a single character instead of a string pointer and returns the result in the same form:
// 0x64 ('d') comes back as 0x44 ('D').
WCHAR TvapiLetterToUpper(WCHAR letter) {
    return (WCHAR)(ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)letter);
}

BOOL8 TvapiFormatVolume(TvVolumeHandle, ULONG, ULONG, ULONG, PCSTR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiGetMemoryInformation(ULONGLONG *, ULONGLONG *) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiReboot(UCHAR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiIsFileExists(PCWSTR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

BOOL8 TvapiInstallEngine(PCWSTR, UCHAR, UCHAR *) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiUninstallEngine(PCWSTR) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}
BOOL8 TvapiStartEngine(void) {
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

} // extern "C"
