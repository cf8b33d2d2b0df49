// tvapi: the engine access library. Plain exported functions over the engine's control
// device; every program of the system (tvcmd, the manager) links them by name.
//
// Every function returns BOOL8 (1 success, 0 failure) unless it says otherwise; after a
// FALSE, TvapiGetErrorCode gives the Win32 reason. Memory handed to the caller (lists,
// strings, records) comes from the process heap and is released with TvapiFree.
#pragma once

#include <cstddef>

#include "nt/types.h"
#include "protocol/bit_words.h"
#include "protocol/client_events.h"
#include "protocol/image_problem.h"
#include "protocol/records.h"

#if defined(_WIN32)
#if defined(TVAPI_BUILDING)
#define TVAPI_EXPORT __declspec(dllexport)
#else
#define TVAPI_EXPORT __declspec(dllimport)
#endif
#else
#define TVAPI_EXPORT __attribute__((visibility("default")))
#endif

// 64-bit Windows has one calling convention; the macro keeps the declarations' shape.
#define TVAPI_CALL

typedef UCHAR BOOL8;

// Called on the library's event thread once the volume cache reflects the event; the
// event codes are TvClientEvent's (1 eject requested ... 7 automatic save ended). The
// result is ignored.
typedef ULONG(TVAPI_CALL *TvapiNotifyCallback)(TvVolumeHandle handle, ULONG event);

#pragma pack(push, 1)

// One volume as the library describes it: the handle, then the engine's TvVolumeInfo
// moved 8 bytes on, with SessionLocal reduced to 0 or 1.
struct TvapiVolumeInfo {
    TvVolumeHandle Handle;
    ULONG State;      // TvVolumeState
    ULONG Properties; // TvVolumeProperty
    ULONGLONG Size;
    WCHAR DriveLetter; // 0 when none
    ULONG SessionId;
    ULONGLONG LogonId;
    UCHAR SessionLocal;
    UCHAR AdditionalLetterCount;
    WCHAR AdditionalLetters[TV_MAX_ADDITIONAL_LETTERS]; // only the first count are written
    ULONGLONG ChunkCapacity;
    ULONGLONG AllocatedChunks;
    ULONGLONG AllocatedBytes;
    ULONGLONG EmptyChunks;
    ULONGLONG ReleasedChunks;
    ULONGLONG ReleasedBytes;
    ULONGLONG ReleasePasses;
    ULONG LastPassMs;
};
static_assert(sizeof(TvapiVolumeInfo) == 152);
static_assert(offsetof(TvapiVolumeInfo, Handle) == 0);
static_assert(offsetof(TvapiVolumeInfo, State) == 8);
static_assert(offsetof(TvapiVolumeInfo, Properties) == 12);
static_assert(offsetof(TvapiVolumeInfo, Size) == 16);
static_assert(offsetof(TvapiVolumeInfo, DriveLetter) == 24);
static_assert(offsetof(TvapiVolumeInfo, SessionId) == 26);
static_assert(offsetof(TvapiVolumeInfo, LogonId) == 30);
static_assert(offsetof(TvapiVolumeInfo, SessionLocal) == 38);
static_assert(offsetof(TvapiVolumeInfo, AdditionalLetterCount) == 39);
static_assert(offsetof(TvapiVolumeInfo, AdditionalLetters) == 40);
static_assert(offsetof(TvapiVolumeInfo, ChunkCapacity) == 92);
static_assert(offsetof(TvapiVolumeInfo, AllocatedChunks) == 100);
static_assert(offsetof(TvapiVolumeInfo, AllocatedBytes) == 108);
static_assert(offsetof(TvapiVolumeInfo, EmptyChunks) == 116);
static_assert(offsetof(TvapiVolumeInfo, ReleasedChunks) == 124);
static_assert(offsetof(TvapiVolumeInfo, ReleasedBytes) == 132);
static_assert(offsetof(TvapiVolumeInfo, ReleasePasses) == 140);
static_assert(offsetof(TvapiVolumeInfo, LastPassMs) == 148);

// Probe kinds of TvapiProbeResult.
enum TvapiImageKind : ULONG {
    TVAPI_IMAGE_NOT_VIRTUAL_DISK = 0, // raw data or a native image
    TVAPI_IMAGE_VHD = 1,
    TVAPI_IMAGE_VHDX = 2,
};

// Classification of an image file, made in the caller's process.
struct TvapiProbeResult {
    ULONG Kind;    // TvapiImageKind
    ULONG Problem; // ImageProblem
    ULONGLONG DiskSize;
    ULONGLONG DataSize; // the one data partition, or the whole disk without a table
    ULONG PartitionCount;
    ULONG Reserved;
};
static_assert(sizeof(TvapiProbeResult) == 32);
static_assert(offsetof(TvapiProbeResult, Kind) == 0);
static_assert(offsetof(TvapiProbeResult, Problem) == 4);
static_assert(offsetof(TvapiProbeResult, DiskSize) == 8);
static_assert(offsetof(TvapiProbeResult, DataSize) == 16);
static_assert(offsetof(TvapiProbeResult, PartitionCount) == 24);
static_assert(offsetof(TvapiProbeResult, Reserved) == 28);

#pragma pack(pop)

// Link flag of TvapiCreateLink and TvapiCreateLinkEx: take a letter even when it is in use.
constexpr ULONG TVAPI_LINK_TAKE_USED_LETTER = 0x1;

extern "C" {

// Connection, errors, memory.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiInitialize(TvapiNotifyCallback callback);
TVAPI_EXPORT ULONG TVAPI_CALL TvapiGetErrorCode(void);
TVAPI_EXPORT PVOID TVAPI_CALL TvapiAllocate(ULONG bytes);
TVAPI_EXPORT void TVAPI_CALL TvapiFree(PVOID *p);

// Volumes.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiCreateMemoryVolume(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags,
                                                      TvCreateResult *result);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiCreateMemoryVolumeEx(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags,
                                                        ULONG numaNode, ULONG formatSpec, ULONG formatOptions,
                                                        PCSTR label, TvCreateResult *result);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiMountImage(PCWSTR path, ULONG mountFlags, TvCreateResult *result);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiMountRawImage(PCWSTR path, ULONG mountFlags, TvCreateResult *result);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiUnmount(TvVolumeHandle handle, UCHAR force);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiUnmountEx(TvVolumeHandle handle, UCHAR force);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiUnmountAll(UCHAR force, TvVolumeHandle *failedHandle);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiQueryVolumeInformation(TvVolumeHandle handle, TvapiVolumeInfo *info);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiQueryVolumeLetter(TvVolumeHandle handle, WCHAR *letter);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetVolumes(ULONG *count, TvVolumeHandle **handles);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiFindVolumeByLetter(WCHAR letter, TvVolumeHandle *handle);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetDeviceName(TvVolumeHandle handle, PWSTR *name);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetImageFilePath(TvVolumeHandle handle, PWSTR *path);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiIsMemoryVolume(WCHAR letter);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiSetProperties(TvVolumeHandle handle, ULONG setMask, ULONG clearMask);

// Drive-letter links.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiCreateLink(TvVolumeHandle handle, ULONG flags, WCHAR letter, UCHAR sessionLocal);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiCreateLinkEx(TvVolumeHandle handle, ULONG flags, ULONG partition, WCHAR letter,
                                                const WCHAR *extraLetters, UCHAR extraCount, UCHAR sessionLocal,
                                                UCHAR noNotify);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiDeleteLink(TvVolumeHandle handle, ULONG partition);

// Images.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiCreateImage(PCWSTR path, UCHAR overwrite, UCHAR kind, ULONGLONG size,
                                               ULONG formatSpec, PCSTR label);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiSaveImage(TvVolumeHandle handle, ULONG saveFlags);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiSaveImageEx(TvVolumeHandle handle, ULONG saveFlags, PCWSTR path);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiProbeImage(PCWSTR path, TvapiProbeResult *result);

// Auto volumes.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiAddAutoVolume(WCHAR letter, ULONG mountFlags, ULONG properties, ULONGLONG size,
                                                 ULONG fileSystem, PCSTR label, PCWSTR imagePath);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiAddAutoVolumeEx(WCHAR letter, const WCHAR *extraLetters, UCHAR extraCount,
                                                   ULONG mountFlags, ULONG numaNode, ULONG properties, ULONGLONG size,
                                                   ULONG fileSystem, PCSTR label, PCWSTR imagePath,
                                                   const WCHAR *const *folders, ULONG folderCount, ULONG autoflushFlags,
                                                   ULONG autoflushPeriod);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiDeleteAutoVolume(WCHAR letter);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiDeleteAllAutoVolumes(void);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetAutoVolumes(TvAutoVolumeRecord **list, ULONG *count);
TVAPI_EXPORT TvAutoVolumeRecord *TVAPI_CALL TvapiGetNextAutoVolume(TvAutoVolumeRecord *record);
TVAPI_EXPORT ULONG TVAPI_CALL TvapiGetAutoVolumeSize(const TvAutoVolumeRecord *record);
TVAPI_EXPORT PSTR TVAPI_CALL TvapiGetAutoVolumeLabel(const TvAutoVolumeRecord *record);
TVAPI_EXPORT PWSTR TVAPI_CALL TvapiGetAutoVolumeImagePath(const TvAutoVolumeRecord *record);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetInitialFolders(const TvAutoVolumeRecord *record, PWSTR **folders, ULONG *count);
TVAPI_EXPORT WCHAR TVAPI_CALL TvapiLetterToUpper(WCHAR letter);

// Settings and utilities.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetSettings(ULONG *settings);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiSetSettings(const ULONG *settings);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiFormatVolume(TvVolumeHandle handle, ULONG partition, ULONG formatOptions,
                                                ULONG formatSpec, PCSTR label);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiSetFlushState(TvVolumeHandle handle, ULONG period, ULONG flags);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiResizeVolume(TvVolumeHandle handle, ULONGLONG newSize, ULONGLONG *resultingSize);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiGetMemoryInformation(ULONGLONG *availablePhysical, ULONGLONG *totalPhysical);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiReboot(UCHAR force);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiIsFileExists(PCWSTR path);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiIsLetterUsed(WCHAR letter);

// Installation.
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiInstallEngine(PCWSTR infPath, UCHAR startNow, UCHAR *rebootNeeded);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiUninstallEngine(PCWSTR infPath);
TVAPI_EXPORT BOOL8 TVAPI_CALL TvapiStartEngine(void);

} // extern "C"
