// The engine's start-up state: its power callback and the end of the start-up work item.
#pragma once

#include <ntddk.h>

struct EngGlobals {
    PVOID powerRecord;  // the "\Callback\PowerState" registration, or null
    KEVENT startupDone; // set once the start-up work item has finished
};
extern EngGlobals EngState;

// The auto-volume mount flag that keeps a definition from being created at start-up.
#define AUTOVOL_MOUNT_NOT_AT_START 0x400u

// Closes the "Options" and "Options\Auto" keys and clears them.
void EngTeardown();

// The start-up work item: recreates every auto volume, then sets startupDone.
void EngStartupWorkItem(PVOID context);

NTSTATUS EngDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
