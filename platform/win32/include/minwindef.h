// Base Win32 types, with Windows' sizes. They share the kernel's basic types (nt/types.h),
// so a record or a status means the same on both sides of a device-control request.
#pragma once

#include "nt/status.h"
#include "nt/types.h"

#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINBASEAPI
#define DECLSPEC_IMPORT

typedef int BOOL, *PBOOL, *LPBOOL;
typedef DWORD *LPDWORD;
typedef LONG *LPLONG;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef WCHAR *LPWCH, *PWCH;
typedef const WCHAR *LPCWCH, *PCWCH;
typedef HANDLE *LPHANDLE;
typedef ULONG_PTR DWORD_PTR, *PDWORD_PTR, UINT_PTR;
typedef LONG_PTR INT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG HRESULT;
typedef WORD ATOM;
typedef struct HINSTANCE__ {
    int unused;
} * HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__ {
    int unused;
} * HWND;
typedef struct HKEY__ {
    int unused;
} * HKEY, **PHKEY;
typedef ACCESS_MASK REGSAM;

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFFU

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The status block of a request: Internal holds the NTSTATUS, InternalHigh the byte count.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
