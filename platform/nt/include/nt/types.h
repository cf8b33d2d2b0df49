// Basic NT types as the kernel's documentation defines them, with Windows' sizes:
// ULONG and LONG are 32 bits even though the host's long is 64.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives driver code the Windows names for scalars, pointers, access masks, status tests, counted
// strings and list links. Numeric types with a fixed Windows size come from cstdint, so the
// structures built on them keep their field widths, while the _PTR and SIZE_T types follow the
// host's pointer size. The macros expand in place and hold no state.
typedef void VOID;
typedef void *PVOID;
typedef const void *PCVOID;
typedef char CHAR;
typedef char *PCHAR, *PSTR;
typedef const char *PCSTR;
typedef signed char CCHAR;
typedef unsigned char UCHAR, *PUCHAR;
typedef std::uint8_t BYTE, *PBYTE;
typedef std::int16_t SHORT, CSHORT, *PSHORT;
typedef std::uint16_t USHORT, *PUSHORT, WORD;
typedef std::int32_t LONG, *PLONG, INT;
typedef std::uint32_t ULONG, *PULONG, DWORD, *PDWORD, UINT;
typedef std::int64_t LONGLONG, *PLONGLONG, LONG64;
typedef std::uint64_t ULONGLONG, *PULONGLONG, ULONG64, DWORD64;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR, *PULONG_PTR, KAFFINITY;
typedef std::size_t SIZE_T, *PSIZE_T;
typedef std::ptrdiff_t SSIZE_T;
// One byte wide, so a masked value must be compared with 0 before it is stored: 0x00010000
// converted directly becomes 0.
typedef std::uint8_t BOOLEAN, *PBOOLEAN;
// Two bytes per unit, where Linux's wchar_t has four; literals therefore need the u"" prefix.
typedef char16_t WCHAR, *PWCHAR, *PWSTR;
typedef const char16_t *PCWSTR;
typedef void *HANDLE, **PHANDLE;
typedef std::int32_t NTSTATUS, *PNTSTATUS;
typedef ULONG ACCESS_MASK, *PACCESS_MASK;
typedef ULONG LOGICAL;
typedef ULONG CLONG;
typedef LONG KPRIORITY;
typedef UCHAR KIRQL, *PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG_PTR *PLONG_PTR;
typedef LONGLONG *PLONG64;
typedef ULONGLONG *PULONG64;
typedef BYTE *LPBYTE;
typedef const UCHAR *PCUCHAR;
typedef CHAR *PSZ;
typedef const CHAR *PCSZ;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;

// Processor modes: who made a request, and in which mode a thread waits.
typedef enum _MODE : int { KernelMode, UserMode, MaximumMode } MODE;

#define MAXLONG 0x7fffffff
#define MAXULONG 0xffffffffU
#define MAXUSHORT 0xffff
#define MAXLONGLONG ((LONGLONG)0x7fffffffffffffffLL)
#define MAXULONG_PTR (~((ULONG_PTR)0))
#define MAXSIZE_T (~((SIZE_T)0))

// Access rights shared by every object type.
#define DELETE 0x00010000U
#define READ_CONTROL 0x00020000U
#define WRITE_DAC 0x00040000U
#define WRITE_OWNER 0x00080000U
#define SYNCHRONIZE 0x00100000U
#define STANDARD_RIGHTS_REQUIRED 0x000F0000U
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
// STANDARD_RIGHTS_REQUIRED plus SYNCHRONIZE: 0x000F0000 | 0x00100000.
#define STANDARD_RIGHTS_ALL 0x001F0000U
#define SPECIFIC_RIGHTS_ALL 0x0000FFFFU
#define ACCESS_SYSTEM_SECURITY 0x01000000U
#define MAXIMUM_ALLOWED 0x02000000U
#define GENERIC_READ 0x80000000U
#define GENERIC_WRITE 0x40000000U
#define GENERIC_EXECUTE 0x20000000U
#define GENERIC_ALL 0x10000000U

typedef struct _GENERIC_MAPPING {
    ACCESS_MASK GenericRead;
    ACCESS_MASK GenericWrite;
    ACCESS_MASK GenericExecute;
    ACCESS_MASK GenericAll;
} GENERIC_MAPPING, *PGENERIC_MAPPING;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// A sign test: informational codes such as 0x40000000 pass, while warnings such as 0x80000005 are
// negative and fail.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
// The top two bits hold the severity, hence the shift by 30.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

#define IN
#define OUT
#define OPTIONAL
#define NTAPI
#define NTKERNELAPI

// Both views share the same eight bytes, with LowPart first as little-endian order requires: a
// QuadPart of -1 reads as LowPart 0xFFFFFFFF and HighPart -1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

// Counted strings: Length and MaximumLength are in bytes, the buffer need not be terminated.
typedef struct _UNICODE_STRING {
    // Three characters give a Length of 6; a terminator, if there is one, is not counted.
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, OEM_STRING, *PSTRING, *PANSI_STRING, *POEM_STRING;
typedef const STRING *PCSTRING, *PCANSI_STRING;

// Links embedded in the listed structure; CONTAINING_RECORD leads from a link back to its owner.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY *Flink;
    struct _LIST_ENTRY *Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY *Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
typedef const GUID *LPCGUID;

typedef ULONG64 POOL_FLAGS;

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// The null pointer is never dereferenced, because sizeof does not evaluate its operand.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type *)0)->field))
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
// The alignment must be a power of two, or the mask clears the wrong bits. 0x1234 by 0x1000 gives
// 0x1000.
#define ALIGN_DOWN_BY(length, alignment) ((ULONG_PTR)(length) & ~((ULONG_PTR)(alignment)-1))
// 0x1234 by 0x1000 becomes 0x2233, then 0x2000; an aligned value stays as it is.
#define ALIGN_UP_BY(length, alignment) (ALIGN_DOWN_BY(((ULONG_PTR)(length) + (alignment)-1), alignment))

// The cast to PCHAR makes the subtraction count bytes rather than elements.
#define CONTAINING_RECORD(address, type, field) ((type *)((PCHAR)(address)-offsetof(type, field)))

#ifndef ARRAYSIZE
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
