// The engine's settings for its life: "AllowUserAccess" as driver entry read it (the settings
// request changes it), and the service key's "Options" and "Options\Auto", which driver entry
// opens and keeps open until the engine stops.
#pragma once

#include <ntddk.h>

struct SettingsGlobals {
    UCHAR userAccess;  // "AllowUserAccess" != 0; 1 when the value is absent
    HANDLE optionsKey; // the service key's "Options", kept open
    HANDLE autoKey;    // "Options\Auto", kept open
};
extern SettingsGlobals SettingsState;
