// Which volume labels a FAT root directory can carry. The label is stored as an 8.3 name
// of 11 bytes, so it obeys the short-name rules: checkers and other systems read a label
// that breaks them as a damaged directory entry.
#pragma once

#include <ntddk.h>

#define FAT_LABEL_MAX 11u

// STATUS_SUCCESS for a label FAT can hold (null and "" are the empty label);
// STATUS_INVALID_PARAMETER for one of 12 bytes or more; STATUS_INVALID_VOLUME_LABEL for
// a control character, one of * ? . , ; : / \ | + = < > [ ] ", a leading blank, or a
// leading 0xE5 (the mark of a deleted entry).
NTSTATUS FatCheckLabel(PCSTR label);
