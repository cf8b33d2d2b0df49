// Character conversion and the few string helpers the library and tools call. Case
// mapping is the simple one-to-one mapping of the C library's UTF-8 locale data (BMP only).
#pragma once

#include "minwindef.h"

#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

extern "C" {
// Only CP_UTF8 (and CP_ACP, which is UTF-8 here). cbMultiByte/cchWideChar -1: terminated.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
// A pointer whose upper bits are zero is one character, as the system documents.
LPWSTR CharUpperW(LPWSTR lpsz);
BOOL IsCharAlphaW(WCHAR ch);
int lstrlenW(LPCWSTR lpString);
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
PWSTR StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch);
int StrCmpNIW(PCWSTR psz1, PCWSTR psz2, int nChar);
}
