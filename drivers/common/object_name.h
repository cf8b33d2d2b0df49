// The name of a kernel object ("\Device\X", "\REGISTRY\MACHINE\..."), as a pool string.
#pragma once

#include "pool_string.h"

// An object without a name gives an empty string. STATUS_INVALID_PARAMETER for a name longer
// than 0xFFFC bytes or a non-empty name without characters; *name is null on failure.
NTSTATUS PxGetObjectName(PVOID object, PUNICODE_STRING *name);
