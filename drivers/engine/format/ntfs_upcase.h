// The $UpCase table: the upper-case form of every UTF-16 code unit.
#pragma once

#include <ntddk.h>

// Fills length / 2 (at most 65536) little-endian 16-bit values.
void FmtNtfsBuildUpcase(UCHAR *buffer, ULONG length);
