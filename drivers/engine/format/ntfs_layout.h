// Where everything of a new NTFS volume goes: argument checks, cluster size, and the position
// of every system file. Computed once per format and read by every writer.
#pragma once

#include <ntddk.h>

#include "format.h"
#include "format_status.h"

#define FMT_NTFS_MIN_VOLUME 0x500000ull        // 5 MiB
#define FMT_NTFS_MAX_VOLUME 0x2000000000000ull // 512 TiB
#define FMT_NTFS_MAX_CLUSTER 0x10000u          // 64 KiB: the largest the encodings here hold
#define FMT_NTFS_MAX_CLUSTERS 0xFFFFFFFFull    // clusters an NTFS volume may count
#define FMT_NTFS_MAX_LABEL 32u
#define FMT_NTFS_RECORD_SIZE 1024u
#define FMT_NTFS_INDEX_BLOCK 4096u
#define FMT_NTFS_MFT_BYTES 262144ull // 256 file records
#define FMT_NTFS_UPCASE_BYTES 131072u
#define FMT_NTFS_ATTRDEF_BYTES 2560u
#define FMT_NTFS_ROOT_SECURITY_RUN 8192u
#define FMT_NTFS_ROOT_INDEX_RUN 8192u
#define FMT_NTFS_SDS_RUN 266240u      // 0x41000
#define FMT_NTFS_MIRROR_BYTES 4096u   // records 0 to 3
#define FMT_NTFS_LOG_MIN 0x200000ull  // 2 MiB
#define FMT_NTFS_LOG_MAX 0x4000000ull // 64 MiB

// Output context of every writer.
struct FmtNtfsWriter {
    ULONG SectorSize;
    FmtWriteRoutine Write;
    PVOID Context;
    ULONGLONG VolumeSize; // S, rounded down to whole clusters
    PCSTR Label;
    ULONGLONG Cursor; // the byte just after the last write
};

// One run of clusters handed out to a system file.
struct FmtNtfsRun {
    ULONGLONG Lcn;
    ULONGLONG Clusters;
};

struct FmtNtfsLayout {
    ULONGLONG VolumeSize; // S
    ULONGLONG RangeSize;  // the length asked for; the tail past S stays unused
    USHORT SectorSize;
    UCHAR SectorsPerCluster;
    ULONG ClusterSize;          // C
    CHAR ClustersPerRecord;     // 1024 / C, or -10 above 1024
    CHAR ClustersPerIndexBlock; // 4096 / C, or -12 above 4096
    PCSTR Label;
    ULONGLONG TimeStamp;
    ULONGLONG MftBytes;
    ULONGLONG BitmapBasis; // B = ceil((S div 8) / C)
    ULONGLONG MftOffset;
    ULONGLONG MirrorOffset;
    ULONGLONG ClusterCount; // N: clusters the cluster bitmap describes
    ULONG ClusterBitmapBytes;
    UCHAR VolumeObjectId[16];
    UCHAR IndexRootBlockClusters; // the clusters-per-block byte of every index root
    FmtNtfsRun Boot;
    FmtNtfsRun Mirror;
    FmtNtfsRun Upcase;
    FmtNtfsRun RootSecurity;
    FmtNtfsRun RootIndex;
    FmtNtfsRun LogFile;
    FmtNtfsRun Sds;
    FmtNtfsRun AttrDef;
    FmtNtfsRun Bitmap;
    FmtNtfsRun MftBitmap;
    FmtNtfsRun Mft;
};

// Runs the argument checks and fills the layout; writes nothing and allocates nothing.
// The label is checked and kept (null becomes ""); the time stamp and object id stay zero.
NTSTATUS FmtNtfsComputeLayout(USHORT sectorSize, ULONG clusterSize, ULONGLONG volumeSize, PCSTR label,
                              FmtNtfsLayout *layout);

// The cluster size chosen when none is given.
ULONG FmtNtfsDefaultClusterSize(ULONGLONG volumeSize);

// First cluster after the last system-file run: everything below it is in use.
inline ULONGLONG FmtNtfsUsedClusters(const FmtNtfsLayout *layout) {
    return layout->Mft.Lcn + layout->Mft.Clusters;
}

inline ULONGLONG FmtNtfsDivUp(ULONGLONG value, ULONGLONG unit) {
    return (value + unit - 1) / unit;
}
