// The dispatcher's entry: the NTFS writer always reaches the volume through FmtWriteVolume.
// Kept apart from FmtNtfsWith so that programs which bring their own write routine do not
// pull in the dispatcher.
#include "format.h"

NTSTATUS FmtNtfs(USHORT sectorSize, ULONG clusterSize, PVOID unused, PVOID context, ULONGLONG length,
                 PCSTR label) {
    return FmtNtfsWith(sectorSize, clusterSize, FmtWriteVolume, context, length, label);
}
