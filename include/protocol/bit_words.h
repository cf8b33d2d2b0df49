// The bit words that travel inside the control records.
#pragma once

#include "nt/types.h"

// TvMountFlags: how a volume is created.
enum TvMountFlag : ULONG {
    TV_MOUNT_READ_ONLY = 0x1,
    TV_MOUNT_REMOVABLE = 0x2,
    TV_MOUNT_EVERYONE_ACCESS = 0x4,
    TV_MOUNT_MEMORY = 0x8,
    TV_MOUNT_LOAD_ONLY = 0x10,
    TV_MOUNT_RAW_IMAGE = 0x20,
    TV_MOUNT_COMPRESS_ROOT = 0x40,
    TV_MOUNT_HARD_DISK = 0x80,
    TV_MOUNT_NUMA_NODE = 0x100,
    TV_MOUNT_STRIP_SYSTEM_LETTERS = 0x200,
    TV_MOUNT_DYNAMIC = 0x800,
    TV_MOUNT_DISCARD = 0x1000,
    TV_MOUNT_PORT_HIDDEN = 0x10000,
    TV_MOUNT_PORT_SILENT = 0x20000,
    TV_MOUNT_PORT_SURPRISE_REMOVAL = 0x40000,
    TV_MOUNT_FRESH_LAYOUT = 0x80000,
    TV_MOUNT_FROM_REQUEST = 0x80000000,
};

// TvVolumeState: a live volume's state as the engine reports it.
enum TvVolumeStateBit : ULONG {
    TV_STATE_REMOVABLE = 0x100,
    TV_STATE_EJECT_REQUESTED = 0x200,
    TV_STATE_HAS_LETTERS = 0x400,
    TV_STATE_MEMORY = 0x800,
    TV_STATE_READ_ONLY = 0x1000,
    TV_STATE_PORT_DISK = 0x4000,
    TV_STATE_STRIP_SYSTEM_LETTERS = 0x8000,
    TV_STATE_THREAD_REQUEST = 0x10000,
    TV_STATE_THREAD_RUNS = 0x20000,
    TV_STATE_LISTED = 0x40000,
    TV_STATE_REMOVAL_1 = 0x100000,
    TV_STATE_REMOVAL_2 = 0x200000,
    TV_STATE_DESTROYING = 0x400000,
    TV_STATE_REMOVAL_3 = 0x800000,
    TV_STATE_STORE_STATISTICS = 0x1000000, // only in TvVolumeInfo
    TV_STATE_STORE_DISCARDS = 0x2000000,   // only in TvVolumeInfo
    TV_STATE_FROM_VHD = 0x4000000,
    TV_STATE_FROM_VHDX = 0x8000000,
};

// Volume properties: what a volume does on its own. Other bits are kept and reported.
enum TvVolumeProperty : ULONG {
    TV_PROPERTY_SAVE_AT_SHUTDOWN = 0x1,
    TV_PROPERTY_SAVE_AT_SLEEP = 0x2, // only together with 0x1
};

// Save flags of TvSaveImageRequest, TvFlushStateRequest and auto-volume records.
enum TvSaveFlag : ULONG {
    TV_SAVE_FLUSH_FILE_SYSTEM = 0x1,
    TV_SAVE_INCREMENTAL = 0x2,
    TV_SAVE_NEW_VHDX = 0x4,
    TV_SAVE_AS_OWNER = 0x20000000,   // engine-internal
    TV_SAVE_AUTOMATIC = 0x40000000,  // engine-internal
    TV_SAVE_PATH_GIVEN = 0x80000000, // engine-internal
};

// Format option bit 0: compress the root folder (and zero-fill before formatting).
constexpr ULONG TV_FORMAT_OPTION_COMPRESS = 0x1;

// TvFormatSpec: file system in the low 16 bits, log2 of the cluster size in the high 16.
typedef ULONG TvFormatSpec;
enum TvFileSystem : USHORT {
    TV_FS_NONE = 0,
    TV_FS_FAT = 1, // FAT12 or FAT16 by size
    TV_FS_FAT32 = 2,
    TV_FS_NTFS = 3,
    TV_FS_EXFAT = 4,
};
constexpr USHORT TV_FS_LAST = TV_FS_EXFAT;

constexpr TvFormatSpec TvMakeFormatSpec(USHORT fileSystem, USHORT clusterShift) {
    return (ULONG)fileSystem | ((ULONG)clusterShift << 16);
}
constexpr USHORT TvFormatSpecFileSystem(TvFormatSpec spec) {
    return (USHORT)(spec & 0xFFFF);
}
constexpr USHORT TvFormatSpecClusterShift(TvFormatSpec spec) {
    return (USHORT)(spec >> 16);
}

// The user-access setting of TvSettings.
constexpr ULONG TV_SETTING_USER_ACCESS = 1;
