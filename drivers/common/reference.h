// Object references taken and dropped by the library: tagged (PxReferenceTag) when the
// running kernel has the tagged routines, untagged otherwise (see system_routines.h).
#pragma once

#include <ntddk.h>

#define PxReferenceTag 0x58202020u

// The object, referenced; null for null.
PVOID PxReferenceObject(PVOID object);
// Drops a reference taken through the library (nothing for null).
VOID PxDereferenceObject(PVOID object);
// A kernel-mode reference by handle, without access check or type; drop it with
// PxDereferenceObject.
NTSTATUS PxReferenceObjectByHandle(HANDLE handle, PVOID *object);
