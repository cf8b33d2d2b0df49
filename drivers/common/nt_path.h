// Drive paths ("C:\dir\file") turned into their NT form before an open.
#pragma once

#include "pool_string.h"

// For a path of at least two characters that begins with a letter and a colon: *ntPath is
// its NT form (a new pool string, STATUS_OBJECT_NAME_INVALID when it has none). Any other
// path is used as it is: *ntPath is null.
NTSTATUS PxNtFormOfPath(PCUNICODE_STRING path, PUNICODE_STRING *ntPath);
