// Kernel routines an older system may lack, looked up at run time. Each user falls back
// when its entry is null (as it is before PxInitSystemRoutines runs).
#pragma once

#include <ntddk.h>

typedef LONG_PTR (*PX_REFERENCE_WITH_TAG)(PVOID object, ULONG tag);
typedef NTSTATUS (*PX_REFERENCE_BY_HANDLE_WITH_TAG)(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                                    KPROCESSOR_MODE mode, ULONG tag, PVOID *object,
                                                    POBJECT_HANDLE_INFORMATION information);
typedef BOOLEAN (*PX_ARE_ALL_APCS_DISABLED)();
typedef NTSTATUS (*PX_FLUSH_BUFFERS_FILE)(HANDLE handle, PIO_STATUS_BLOCK iosb);

typedef struct _PxSystemRoutineTable {
    // The three tagged reference routines: all found, or all null.
    PX_REFERENCE_WITH_TAG ReferenceWithTag;
    PX_REFERENCE_WITH_TAG DereferenceWithTag;
    PX_REFERENCE_BY_HANDLE_WITH_TAG ReferenceByHandleWithTag;
    PX_ARE_ALL_APCS_DISABLED AreAllApcsDisabled;
    PX_FLUSH_BUFFERS_FILE FlushBuffersFile;
} PxSystemRoutineTable;

extern PxSystemRoutineTable PxSystemRoutines;

// Looks every routine up with MmGetSystemRoutineAddress (driver entry, before any other
// thread of the driver runs; tests again after hiding or showing a routine).
VOID PxInitSystemRoutines();
