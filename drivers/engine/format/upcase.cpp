/*
 * Builds the shared upper-case table from an included list and takes its entry count from the
 * array size.
 */
#include "upcase.h"

const FmtUpcaseEntry FmtUpcaseEntries[] = {
#include "upcase_table.inc"
};

const ULONG FmtUpcaseEntryCount = sizeof(FmtUpcaseEntries) / sizeof(FmtUpcaseEntries[0]);
