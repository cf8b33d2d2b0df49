// The input and output records of the control codes, byte for byte: packed, little-endian,
// unaligned. Records with variable parts are declared by their fixed head; the parts
// follow it in the order each comment gives.
#pragma once

#include <cstddef>

#include "nt/types.h"

// Opaque name of a live volume; 0 names none.
typedef ULONGLONG TvVolumeHandle;

#define TV_ASSERT_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

#pragma pack(push, 1)

// Output of IOCTL_TV_GET_DEVICE_NAME and IOCTL_TV_GET_IMAGE_PATH: Length bytes of UTF-16
// follow, no terminator.
struct TvCountedString {
    USHORT Length;
};
static_assert(sizeof(TvCountedString) == 2);
TV_ASSERT_FIELD(TvCountedString, Length, 0);

enum TvImageFileKind : UCHAR {
    TV_IMAGE_FILE_NATIVE = 1,
    TV_IMAGE_FILE_NATIVE_PARTITIONED = 2,
    TV_IMAGE_FILE_VHDX = 3,
};

// Head of IOCTL_TV_CREATE_IMAGE_FILE; then the path (UTF-16), then the label (8-bit).
struct TvCreateImageFileRequest {
    UCHAR Kind;
    ULONGLONG VolumeSize;
    UCHAR Overwrite;
    ULONG FormatSpec;
    USHORT LabelLength;
    USHORT PathLength;
};
static_assert(sizeof(TvCreateImageFileRequest) == 18);
TV_ASSERT_FIELD(TvCreateImageFileRequest, Kind, 0);
TV_ASSERT_FIELD(TvCreateImageFileRequest, VolumeSize, 1);
TV_ASSERT_FIELD(TvCreateImageFileRequest, Overwrite, 9);
TV_ASSERT_FIELD(TvCreateImageFileRequest, FormatSpec, 10);
TV_ASSERT_FIELD(TvCreateImageFileRequest, LabelLength, 14);
TV_ASSERT_FIELD(TvCreateImageFileRequest, PathLength, 16);

// Head of IOCTL_TV_MOUNT_IMAGE; then the path, then two zero bytes.
struct TvMountImageRequest {
    ULONG MountFlags;
    USHORT PathLength;
};
static_assert(sizeof(TvMountImageRequest) == 6);
TV_ASSERT_FIELD(TvMountImageRequest, MountFlags, 0);
TV_ASSERT_FIELD(TvMountImageRequest, PathLength, 4);

// The largest volume the engine's memory store addresses (2^27 chunks of 2 MiB): larger
// sizes are refused at creation, load, resize and when an auto volume is stored.
constexpr ULONGLONG TV_MAX_VOLUME_SIZE = 256ull << 40;

// Head of IOCTL_TV_CREATE_MEMORY_VOLUME; then the image path, the label, two zero bytes.
struct TvCreateMemoryVolumeRequest {
    ULONGLONG VolumeSize;
    ULONG MountFlags;
    ULONG NumaNode;
    ULONG FormatSpec;
    ULONG FormatOptions;
    USHORT LabelLength;
    USHORT PathLength;
};
static_assert(sizeof(TvCreateMemoryVolumeRequest) == 28);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, VolumeSize, 0);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, MountFlags, 8);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, NumaNode, 12);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, FormatSpec, 16);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, FormatOptions, 20);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, LabelLength, 24);
TV_ASSERT_FIELD(TvCreateMemoryVolumeRequest, PathLength, 26);

// Output of IOCTL_TV_MOUNT_IMAGE and IOCTL_TV_CREATE_MEMORY_VOLUME.
struct TvCreateResult {
    NTSTATUS Status;
    TvVolumeHandle Handle;
    ULONG Problem; // ImageProblem
};
static_assert(sizeof(TvCreateResult) == 16);
TV_ASSERT_FIELD(TvCreateResult, Status, 0);
TV_ASSERT_FIELD(TvCreateResult, Handle, 4);
TV_ASSERT_FIELD(TvCreateResult, Problem, 12);

struct TvUnmountRequest {
    TvVolumeHandle Handle;
    UCHAR Force;
};
static_assert(sizeof(TvUnmountRequest) == 9);
TV_ASSERT_FIELD(TvUnmountRequest, Handle, 0);
TV_ASSERT_FIELD(TvUnmountRequest, Force, 8);

// Head of IOCTL_TV_SAVE_IMAGE; then the path (0 bytes: the volume's own file), two zero bytes.
struct TvSaveImageRequest {
    TvVolumeHandle Handle;
    ULONG SaveFlags;
    USHORT PathLength;
};
static_assert(sizeof(TvSaveImageRequest) == 14);
TV_ASSERT_FIELD(TvSaveImageRequest, Handle, 0);
TV_ASSERT_FIELD(TvSaveImageRequest, SaveFlags, 8);
TV_ASSERT_FIELD(TvSaveImageRequest, PathLength, 12);

struct TvRegisterClientRequest {
    ULONGLONG Thread;     // handle of a thread of the calling process
    ULONGLONG ApcRoutine; // 0 unregisters the thread
};
static_assert(sizeof(TvRegisterClientRequest) == 16);
TV_ASSERT_FIELD(TvRegisterClientRequest, Thread, 0);
TV_ASSERT_FIELD(TvRegisterClientRequest, ApcRoutine, 8);

constexpr ULONG TV_MAX_ADDITIONAL_LETTERS = 26;

// Output of IOCTL_TV_QUERY_VOLUME. The store counters from ChunkCapacity on are 0 unless
// the store is in chunk-table mode.
struct TvVolumeInfo {
    ULONG State;
    ULONG Properties;
    ULONGLONG Size;
    USHORT DriveLetter;
    ULONG SessionId;
    ULONGLONG LogonId;
    UCHAR SessionLocal;
    UCHAR AdditionalLetterCount;
    USHORT AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS];
    ULONGLONG ChunkCapacity;
    ULONGLONG AllocatedChunks;
    ULONGLONG AllocatedBytes;
    ULONGLONG EmptyChunks;
    ULONGLONG ReleasedChunks;
    ULONGLONG ReleasedBytes;
    ULONGLONG ReleasePasses;
    ULONG LastPassMs;
};
static_assert(sizeof(TvVolumeInfo) == 144);
TV_ASSERT_FIELD(TvVolumeInfo, State, 0);
TV_ASSERT_FIELD(TvVolumeInfo, Properties, 4);
TV_ASSERT_FIELD(TvVolumeInfo, Size, 8);
TV_ASSERT_FIELD(TvVolumeInfo, DriveLetter, 16);
TV_ASSERT_FIELD(TvVolumeInfo, SessionId, 18);
TV_ASSERT_FIELD(TvVolumeInfo, LogonId, 22);
TV_ASSERT_FIELD(TvVolumeInfo, SessionLocal, 30);
TV_ASSERT_FIELD(TvVolumeInfo, AdditionalLetterCount, 31);
TV_ASSERT_FIELD(TvVolumeInfo, AdditionalLetters, 32);
TV_ASSERT_FIELD(TvVolumeInfo, ChunkCapacity, 84);
TV_ASSERT_FIELD(TvVolumeInfo, AllocatedChunks, 92);
TV_ASSERT_FIELD(TvVolumeInfo, AllocatedBytes, 100);
TV_ASSERT_FIELD(TvVolumeInfo, EmptyChunks, 108);
TV_ASSERT_FIELD(TvVolumeInfo, ReleasedChunks, 116);
TV_ASSERT_FIELD(TvVolumeInfo, ReleasedBytes, 124);
TV_ASSERT_FIELD(TvVolumeInfo, ReleasePasses, 132);
TV_ASSERT_FIELD(TvVolumeInfo, LastPassMs, 140);

// Input of IOCTL_TV_ENUM_VOLUMES, which may also be empty: the handles alone. With
// TV_ENUM_RECORDS the reply holds a TvVolumeRecord per listed volume instead, so that one
// request reads what a query per volume would.
struct TvEnumVolumesRequest {
    ULONG Flags;
};
constexpr ULONG TV_ENUM_RECORDS = 0x1;
static_assert(sizeof(TvEnumVolumesRequest) == 4);

struct TvVolumeRecord {
    ULONGLONG Handle;
    TvVolumeInfo Info; // as IOCTL_TV_QUERY_VOLUME reports it
};
static_assert(sizeof(TvVolumeRecord) == 152);
TV_ASSERT_FIELD(TvVolumeRecord, Info, 8);

enum TvLinkOperation : ULONG {
    TV_LINK_CREATE = 1,
    TV_LINK_DELETE = 2,
};
constexpr ULONG TV_ALL_PARTITIONS = 0xFFFFFFFF;

struct TvLinkRequest {
    USHORT DriveLetter;
    ULONGLONG LogonId;
    UCHAR SessionLocal;
    ULONG Operation;
    TvVolumeHandle Handle;
    ULONG PartitionSelector;
    UCHAR AdditionalLetterCount;
    USHORT AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS];
};
static_assert(sizeof(TvLinkRequest) == 80);
TV_ASSERT_FIELD(TvLinkRequest, DriveLetter, 0);
TV_ASSERT_FIELD(TvLinkRequest, LogonId, 2);
TV_ASSERT_FIELD(TvLinkRequest, SessionLocal, 10);
TV_ASSERT_FIELD(TvLinkRequest, Operation, 11);
TV_ASSERT_FIELD(TvLinkRequest, Handle, 15);
TV_ASSERT_FIELD(TvLinkRequest, PartitionSelector, 23);
TV_ASSERT_FIELD(TvLinkRequest, AdditionalLetterCount, 27);
TV_ASSERT_FIELD(TvLinkRequest, AdditionalLetters, 28);

struct TvSetPropertiesRequest {
    TvVolumeHandle Handle;
    ULONG SetBits;   // applied first
    ULONG ClearBits; // then these
};
static_assert(sizeof(TvSetPropertiesRequest) == 16);
TV_ASSERT_FIELD(TvSetPropertiesRequest, Handle, 0);
TV_ASSERT_FIELD(TvSetPropertiesRequest, SetBits, 8);
TV_ASSERT_FIELD(TvSetPropertiesRequest, ClearBits, 12);

// Head of one auto volume; then the label (8-bit), the image path (UTF-16) and the initial
// folders (entries of a u16 byte length and that many bytes of UTF-16), back to back.
struct TvAutoVolumeRecord {
    USHORT DriveLetter;
    ULONG MountFlags;
    ULONG NumaNodeIndex;
    ULONG Properties;
    ULONGLONG VolumeSize;
    ULONG FileSystem; // TvFormatSpec
    USHORT LabelLength;
    USHORT PathLength;
    ULONG FoldersLength;
    ULONG AutoflushFlags;
    ULONG AutoflushPeriod;
    UCHAR AdditionalLetterCount;
    USHORT AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS];
};
static_assert(sizeof(TvAutoVolumeRecord) == 95);
TV_ASSERT_FIELD(TvAutoVolumeRecord, DriveLetter, 0);
TV_ASSERT_FIELD(TvAutoVolumeRecord, MountFlags, 2);
TV_ASSERT_FIELD(TvAutoVolumeRecord, NumaNodeIndex, 6);
TV_ASSERT_FIELD(TvAutoVolumeRecord, Properties, 10);
TV_ASSERT_FIELD(TvAutoVolumeRecord, VolumeSize, 14);
TV_ASSERT_FIELD(TvAutoVolumeRecord, FileSystem, 22);
TV_ASSERT_FIELD(TvAutoVolumeRecord, LabelLength, 26);
TV_ASSERT_FIELD(TvAutoVolumeRecord, PathLength, 28);
TV_ASSERT_FIELD(TvAutoVolumeRecord, FoldersLength, 30);
TV_ASSERT_FIELD(TvAutoVolumeRecord, AutoflushFlags, 34);
TV_ASSERT_FIELD(TvAutoVolumeRecord, AutoflushPeriod, 38);
TV_ASSERT_FIELD(TvAutoVolumeRecord, AdditionalLetterCount, 42);
TV_ASSERT_FIELD(TvAutoVolumeRecord, AdditionalLetters, 43);

// Full size of a record: head and its three variable parts, without 32-bit overflow.
inline ULONGLONG TvAutoVolumeRecordSize(const TvAutoVolumeRecord &head) {
    return sizeof(TvAutoVolumeRecord) + (ULONGLONG)head.LabelLength + head.PathLength + head.FoldersLength;
}

// Head of the IOCTL_TV_GET_AUTO_VOLUMES output; the records follow back to back.
struct TvAutoVolumeList {
    ULONG Count;
};
static_assert(sizeof(TvAutoVolumeList) == 4);
TV_ASSERT_FIELD(TvAutoVolumeList, Count, 0);

// Head of IOCTL_TV_FORMAT_VOLUME; then the label (8-bit).
struct TvFormatVolumeRequest {
    ULONG FormatOptions;
    TvVolumeHandle Handle;
    ULONG FormatSpec;
    USHORT LabelLength;
    ULONG Partition; // TV_ALL_PARTITIONS, 0 the default one, or n
};
static_assert(sizeof(TvFormatVolumeRequest) == 22);
TV_ASSERT_FIELD(TvFormatVolumeRequest, FormatOptions, 0);
TV_ASSERT_FIELD(TvFormatVolumeRequest, Handle, 4);
TV_ASSERT_FIELD(TvFormatVolumeRequest, FormatSpec, 12);
TV_ASSERT_FIELD(TvFormatVolumeRequest, LabelLength, 16);
TV_ASSERT_FIELD(TvFormatVolumeRequest, Partition, 18);

struct TvFlushStateRequest {
    TvVolumeHandle Handle;
    ULONG PeriodSeconds; // 0 stops autoflush
    ULONG SaveFlags;
};
static_assert(sizeof(TvFlushStateRequest) == 16);
TV_ASSERT_FIELD(TvFlushStateRequest, Handle, 0);
TV_ASSERT_FIELD(TvFlushStateRequest, PeriodSeconds, 8);
TV_ASSERT_FIELD(TvFlushStateRequest, SaveFlags, 12);

struct TvResizeRequest {
    TvVolumeHandle Handle;
    ULONGLONG NewSize;
};
static_assert(sizeof(TvResizeRequest) == 16);
TV_ASSERT_FIELD(TvResizeRequest, Handle, 0);
TV_ASSERT_FIELD(TvResizeRequest, NewSize, 8);

struct TvResizeResult {
    NTSTATUS Status;
    ULONGLONG Size;
};
static_assert(sizeof(TvResizeResult) == 12);
TV_ASSERT_FIELD(TvResizeResult, Status, 0);
TV_ASSERT_FIELD(TvResizeResult, Size, 4);

struct TvSettings {
    ULONG UserAccess; // TV_SETTING_USER_ACCESS: ordinary users may change volumes
};
static_assert(sizeof(TvSettings) == 4);
TV_ASSERT_FIELD(TvSettings, UserAccess, 0);

#pragma pack(pop)

#undef TV_ASSERT_FIELD
