// Symbolic-link objects: reading, deleting and creating the drive-letter links that path
// resolution and the letter code use.
#pragma once

#include "pool_string.h"

// The link's target as a new pool string.
NTSTATUS PxQuerySymbolicLink(PCUNICODE_STRING linkName, PUNICODE_STRING *target);
// Deletes the link; with repeat, every link object the name carries. A link that is
// already gone (one of the not-found statuses) counts as deleted.
NTSTATUS PxDeleteSymbolicLink(PCUNICODE_STRING linkName, BOOLEAN repeat);
// The letter's link in the caller's logon-session DOS-devices directory, pointing at
// target. *linkName (optional) receives the link's name.
NTSTATUS PxCreateSymbolicLink(WCHAR letter, ULONG unused1, ULONG unused2, PCUNICODE_STRING target,
                              PUNICODE_STRING *linkName);
// True when the link exists and points at target (ignoring case).
BOOLEAN PxLinkPointsTo(PCUNICODE_STRING linkName, PCUNICODE_STRING target);

// The statuses that mean "no such name": deleting something already gone succeeds.
BOOLEAN PxIsNotFoundStatus(NTSTATUS status);
