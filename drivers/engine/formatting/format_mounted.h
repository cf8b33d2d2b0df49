// Work on live volumes through their devices: formatting a volume again, switching on
// compression of its root folder, and creating the initial folders of an auto volume.
#pragma once

#include <ntddk.h>

struct TvVolume;

// Formats [offset, offset + length) of the volume's store (0 and 0: all of it) with the
// TvFormatSpec, wiping the range first. device: the partition's volume device, or
// null for the volume's own. A file system mounted on the device is locked for the format
// (ten tries, 500 ms apart) and dismounted afterwards, so that it mounts the new one. With
// option bit 0 an NTFS format (default cluster size) gets its root folder compressed.
NTSTATUS FmtFormatMountedVolume(TvVolume *volume, PDEVICE_OBJECT device, ULONG options, ULONG spec, PCSTR label,
                                ULONGLONG offset, ULONGLONG length);

// FSCTL_SET_COMPRESSION (default format) on the root folder of the device's file system.
NTSTATUS FmtCompressRoot(PDEVICE_OBJECT device);

// Creates the directory and every missing ancestor below the first one that exists;
// STATUS_OBJECT_PATH_INVALID when no ancestor is left to try.
NTSTATUS FmtCreateDirectory(PCUNICODE_STRING path);

// The folder (a path below the volume's root) on the volume of deviceName.
NTSTATUS FmtCreateInitialFolders(PCUNICODE_STRING deviceName, PCUNICODE_STRING folder);
