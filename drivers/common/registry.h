// Registry access: reading one value of a known type, writing and deleting string values,
// deleting keys, and walks over subkeys or values whose callback may delete what it is shown.
// Keys are opened by the callers; every handle here is a kernel handle.
#pragma once

#include "pool_string.h"

typedef struct _PxSubkeyInfo {
    ULONG subkeyCount;
    ULONG valueCount;
    ULONG64 lastWriteTime;
    ULONG maxValueNameLength;
    ULONG maxValueDataLength;
    ULONG maxSubkeyNameLength;
    PUNICODE_STRING name; // owned by the walk
} PxSubkeyInfo;

typedef struct _PxValueInfo {
    ULONG type;
    PVOID data; // copy, or null for empty data
    ULONG dataLength;
    PUNICODE_STRING name;
} PxValueInfo;

// Value-walk verdicts.
#define PX_VERDICT_DELETE 1
#define PX_VERDICT_STOP 2
#define PX_VERDICT_KEEP 4

typedef NTSTATUS (*PX_SUBKEY_CALLBACK)(PVOID context, HANDLE key, PCUNICODE_STRING keyName, PxSubkeyInfo *info,
                                       PULONG deleted);
typedef ULONG (*PX_VALUE_CALLBACK)(PVOID context, HANDLE key, PCUNICODE_STRING keyName, PxValueInfo *info);

typedef struct _PxDeleteSubkeysContext {
    PX_SUBKEY_CALLBACK verdict; // returns PX_VERDICT_*; null deletes every subkey
    PVOID context;
} PxDeleteSubkeysContext;

NTSTATUS PxCloseHandle(HANDLE *handle);
// Any value: its type and a paged copy of its data (null for empty data), which the caller
// frees. The reads below are built on it; a value of at most 4 data bytes needs no pool for
// the query itself.
NTSTATUS PxQueryValueData(HANDLE key, PCUNICODE_STRING name, ULONG *type, PVOID *data, ULONG *length);
NTSTATUS PxQueryValueFixed(HANDLE key, PCUNICODE_STRING name, ULONG type, PVOID buffer, ULONG size);
NTSTATUS PxQueryValueString(HANDLE key, PCUNICODE_STRING name, PUNICODE_STRING *out);
NTSTATUS PxQueryValueBinary(HANDLE key, PCUNICODE_STRING name, PANSI_STRING *out);
NTSTATUS PxSetValueString(HANDLE key, PCUNICODE_STRING name, PCUNICODE_STRING value);
NTSTATUS PxDeleteValue(HANDLE key, PCUNICODE_STRING name);
NTSTATUS PxDeleteKey(HANDLE parent, PCUNICODE_STRING subkey);
NTSTATUS PxEnumValue(HANDLE key, ULONG index, PKEY_VALUE_FULL_INFORMATION *out);
NTSTATUS PxForEachSubkeyMatching(HANDLE key, PCUNICODE_STRING keyName, PCUNICODE_STRING pattern,
                                 PX_SUBKEY_CALLBACK callback, PVOID context);
// The same walk; the callback is shown the key's object name (its full path).
NTSTATUS PxForEachSubkey(HANDLE key, PCUNICODE_STRING pattern, PX_SUBKEY_CALLBACK callback, PVOID context);
// The value walk; without a callback every matching value gets defaultVerdict.
NTSTATUS PxDeleteValuesMatching(HANDLE key, ULONG defaultVerdict, PCUNICODE_STRING pattern, PX_VALUE_CALLBACK callback,
                                PVOID context);
NTSTATUS PxDeleteSubkeyCallback(PVOID context, HANDLE key, PCUNICODE_STRING keyName, PxSubkeyInfo *info,
                                PULONG deleted);
