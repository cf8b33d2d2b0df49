// Recognising a disk image: a plausible MBR where a native image's volume data begins.
#pragma once

#include "nt/types.h"

// Where the volume data of a native image begins, and the size of the sector read there.
constexpr ULONGLONG CLI_LAYOUT_OFFSET = 4096;
constexpr ULONG CLI_LAYOUT_SECTOR = 512;

// A boot signature, at most one active entry, at least one used entry, and every entry
// consistent (a used entry has sectors and, unless it is a protective GPT entry, a start;
// an unused one has neither).
bool CliIsPlausibleMbr(const UCHAR (&sector)[CLI_LAYOUT_SECTOR]);
