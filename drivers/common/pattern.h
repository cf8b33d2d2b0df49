// Wildcard matching of names ("*", "?", ">"), as the registry walks filter subkeys and
// values by name.
#pragma once

#include "pool_string.h"

#define PX_MATCH_IGNORE_CASE 0x1u

// Both strings NUL-terminated. The two DOS-wildcard options are not used by the system and
// are accepted but ignored.
BOOLEAN PxMatchWildcard(const WCHAR *text, const WCHAR *pattern, BOOLEAN option1,
                        BOOLEAN option2);
// Counted strings; with PX_MATCH_IGNORE_CASE both sides are upper-cased first.
BOOLEAN PxMatchPattern(PCUNICODE_STRING text, PCUNICODE_STRING pattern, ULONG flags);
