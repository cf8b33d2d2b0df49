// Who stores an auto volume, and what that user may name as its image. The image of an
// auto volume is opened at every boot; it must be a file its owner could open, checked
// when the definition is stored and again, with the owner's rights, when it is used.
#pragma once

#include <ntddk.h>

struct TvBackend;

// The requesting user's SID in string form ("S-1-5-21-..."), as a pool string.
NTSTATUS SettingsCallerSid(PUNICODE_STRING *sid);

// Opens the image for what a volume made from it with these mount flags does to it,
// checked against the requesting user, and closes it again: reading, and writing unless
// the volume never writes back (a load-only memory volume, a read-only image volume).
NTSTATUS SettingsCheckImageAccess(PCUNICODE_STRING path, ULONG mountFlags);

// ImgCreateBackend for a stored definition whose image its owner named (owner: the SID string
// stored with it): the thread acts as that user while the image is opened, checked as the
// user's own request would be, so the volume comes up only while the user may still open
// the file; the engine's rights are never used for it. STATUS_INVALID_SID when the owner
// is not a user's SID.
NTSTATUS SettingsCreateOwnedBackend(PCUNICODE_STRING owner, ULONG mountFlags, ULONG numaNode, ULONGLONG size,
                                    PCUNICODE_STRING path, TvBackend **backend, ULONG *problem);
