// The four disk requests of the engine: create, remove, find and resize a disk. Each takes
// the system buffer of a request whose lengths the caller has checked and returns the
// request's status; information receives the bytes the request reports.
#pragma once

#include <ntddk.h>

NTSTATUS BusCtlCreateDisk(PVOID buffer, ULONG_PTR *information);
NTSTATUS BusCtlRemoveDisk(const VOID *buffer);
NTSTATUS BusCtlFindDisk(PVOID buffer, ULONG_PTR *information);
NTSTATUS BusCtlResizeDisk(const VOID *buffer);
