// The engine's start-up state: the settings and registry keys driver entry opens and the
// control requests use for the engine's life, and the port driver it is bound to.
#pragma once

#include <ntddk.h>

struct EngGlobals {
    UCHAR userAccess;          // "AllowUserAccess" != 0; 1 when the value is absent
    HANDLE optionsKey;         // the service key's "Options", kept open
    HANDLE autoKey;            // "Options\Auto", kept open
    PDEVICE_OBJECT portDevice; // tvport's control device, referenced
    PVOID powerRecord;         // the "\Callback\PowerState" registration, or null
    KEVENT startupDone;        // set once the start-up work item has finished
};
extern EngGlobals EngState;

// The auto-volume mount flag that keeps a definition from being created at start-up.
#define AUTOVOL_MOUNT_NOT_AT_START 0x400u

// Closes the "Options" and "Options\Auto" keys and clears them.
void EngTeardown();

// The start-up work item: recreates every auto volume, then sets startupDone.
void EngStartupWorkItem(PVOID context);

NTSTATUS EngDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
