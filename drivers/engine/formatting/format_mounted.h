// Work on live volumes through their devices: formatting a volume again, switching on
// compression of its root folder, and creating the initial folders of an auto volume.
#pragma once

#include <ntddk.h>

#include "disks/disk_queries.h"

struct TvVolume;

// Formats [offset, offset + length) of the volume's store (0 and 0: all of it) with the
// TvFormatSpec, wiping the range first. device: the partition's volume device, or null for
// the volume's own. The whole request is checked first: a refused one leaves the volume and
// its file system untouched. Then the volume is brought online, the mounted file system
// loses its first cluster and is dismounted under its lock, the new one is written (under
// the lock of any file system mounted meanwhile, ten tries 500 ms apart) and the volume is
// dismounted again, so that the next open mounts the new one. With option bit 0 an NTFS
// format (default cluster size) gets its root folder compressed; the result is then
// FormattingCompressRoot's.
NTSTATUS FormattingFormatMounted(TvVolume *volume, PDEVICE_OBJECT device, ULONG options, ULONG spec, PCSTR label,
                                 ULONGLONG offset, ULONGLONG length);

// FSCTL_SET_COMPRESSION (default format) on the root folder of the device's file system;
// success only when the folder then carries FILE_ATTRIBUTE_COMPRESSED, STATUS_NOT_SUPPORTED
// when the file system took the request and compressed nothing.
NTSTATUS FormattingCompressRoot(PDEVICE_OBJECT device);

// Creates the directory and every missing ancestor below the first one that exists;
// STATUS_OBJECT_PATH_INVALID when no ancestor is left to try.
NTSTATUS FormattingCreateDirectory(PCUNICODE_STRING path);

// The folder (a path below the volume's root) on the volume of deviceName.
NTSTATUS FormattingCreateInitialFolders(PCUNICODE_STRING deviceName, PCUNICODE_STRING folder);

// --- the same for each partition volume of a port disk (callbacks of the partition walk) ---

// What formatting every partition carries from one to the next. Option bit 1 numbers the
// labels in walk order: "<label> 1", "<label> 2", ... ("Volume" without a label).
struct FormattingPartitionFormat {
    ULONG options;
    ULONG spec;
    PCSTR label;
    ULONG formatted;
};
NTSTATUS FormattingFormatPartitionCallback(TvVolume *volume, PVOID context, ULONG diskNumber, ULONG volumeNumber,
                                           PDEVICE_OBJECT partition, PCUNICODE_STRING name, PCUNICODE_STRING link,
                                           const DiskPartitionSummary *summary);
// FormattingCompressRoot on the partition; always success.
NTSTATUS FormattingCompressRootCallback(TvVolume *volume, PVOID context, ULONG diskNumber, ULONG volumeNumber,
                                        PDEVICE_OBJECT partition, PCUNICODE_STRING name, PCUNICODE_STRING link,
                                        const DiskPartitionSummary *summary);
// FormattingCreateInitialFolders on the partition; context: the folder (PCUNICODE_STRING).
NTSTATUS FormattingCreateFoldersCallback(TvVolume *volume, PVOID context, ULONG diskNumber, ULONG volumeNumber,
                                         PDEVICE_OBJECT partition, PCUNICODE_STRING name, PCUNICODE_STRING link,
                                         const DiskPartitionSummary *summary);
