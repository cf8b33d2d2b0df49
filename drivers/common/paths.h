// Paths and names: DOS and NT forms of paths, joining with exactly one separator, the
// last component, expansion of 8.3 short names, wildcard matching and drive-letter link
// names. Every string made here is a pool string owned by the caller.
#pragma once

#include "pool_string.h"

#define PX_MATCH_IGNORE_CASE 0x1u

// The letter of "X:...", or of a path beginning "\??\X:" or "\DosDevices\X:" (case kept);
// STATUS_OBJECT_NAME_INVALID for any other path.
NTSTATUS PxParseDriveLetter(PWCHAR letter, PCUNICODE_STRING path);
// Exactly "\??\X:" or "\DosDevices\X:" ("DosDevices" in any case).
BOOLEAN PxIsDosPath(PCUNICODE_STRING path);
// Begins with "\??\X:" or "\DosDevices\X:".
BOOLEAN PxIsGlobalDosPath(PCUNICODE_STRING path);
// The NT form of a drive path (the letter's link target joined with the rest). Any other
// path comes back as it is: *out then points at path itself, which callers must not free.
NTSTATUS PxNormalizePath(PCUNICODE_STRING path, PUNICODE_STRING *out);
// first, exactly one backslash, second; either part may be null.
NTSTATUS PxJoinPath(PCUNICODE_STRING first, PCUNICODE_STRING second, PUNICODE_STRING *out);
// A view into path (no copy) of its last component.
NTSTATUS PxLastPathComponent(PCUNICODE_STRING path, PUNICODE_STRING view);
// The path with each component that is an entry's 8.3 short name replaced by its long name.
NTSTATUS PxExpandShortNames(PCUNICODE_STRING path, PDEVICE_OBJECT hint, PUNICODE_STRING *out);

// "*" any run, "?" and ">" one character; both NUL-terminated. The two DOS-wildcard
// options are not used by the system and are accepted but ignored.
BOOLEAN PxMatchWildcard(const WCHAR *text, const WCHAR *pattern, BOOLEAN option1, BOOLEAN option2);
// Counted strings; with PX_MATCH_IGNORE_CASE both sides are upper-cased first.
BOOLEAN PxMatchPattern(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG flags);

// The DOS form ("X:\...") of a kernel path, through the caller's letter links.
NTSTATUS PxResolveLinkPath(PCUNICODE_STRING path, PUNICODE_STRING *out);
// The DOS form of any path; paths not beginning with a backslash are copied.
NTSTATUS PxGetDosPathOfName(PCUNICODE_STRING path, PUNICODE_STRING *out);
// "\DosDevices\X:" for the letter, upper-cased.
NTSTATUS PxNewSessionLinkName(WCHAR letter, PUNICODE_STRING *out);
