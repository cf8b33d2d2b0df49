// Who stores an auto volume, and what that user may name as its image. The image of an
// auto volume is opened at every boot; it must be a file its owner could open, checked
// when the definition is stored and again, with the owner's rights, when it is used.
#pragma once

#include <ntddk.h>

// The requesting user's SID in string form ("S-1-5-21-..."), as a pool string.
NTSTATUS AutoVolCallerSid(PUNICODE_STRING *sid);

// Opens the image for what a volume made from it with these mount flags does to it,
// checked against the requesting user, and closes it again: reading, and writing unless
// the volume never writes back (a load-only memory volume, a read-only image volume).
NTSTATUS AutoVolCheckImageAccess(PCUNICODE_STRING path, ULONG mountFlags);
