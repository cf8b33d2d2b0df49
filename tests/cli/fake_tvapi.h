// Link-time stand-ins for tvapi and the tool's Win32 calls: a small scripted engine that
// records every call the tool makes, so that dispatch tests can compare what was sent.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tvapi.h"

struct FakeVolume {
    TvapiVolumeInfo Info = {};
    std::u16string ImagePath;
    int FsCode = 0;
    std::string Label;
};

struct FakeEngine {
    bool InitFails = false;
    ULONG InitError = 2;
    ULONG LastError = 0;

    std::vector<FakeVolume> Volumes;
    std::set<char> UsedLetters; // letters taken by something other than the fake's volumes
    std::vector<std::string> Calls;

    BOOL8 CreateSends = 1;
    ULONG CreateError = 0;
    TvCreateResult NextCreate = {0, 0x100, 0};
    BOOL8 LinkOk = 1;
    ULONG LinkError = 0;
    BOOL8 UnmountOk = 1;
    ULONG UnmountError = 5; // the engine's answer to a lock attempt on a volume in use
    BOOL8 GetVolumesOk = 1;
    int ListGrowths = 0;                  // listings that fail with 122 before one succeeds
    std::set<TvVolumeHandle> GoneHandles; // listed, but gone before their query
    std::set<TvVolumeHandle> SaveGone;    // gone before their save
    bool Administrator = true;
    bool OwnsVolumes = true; // the caller may change the volumes (else their changes are refused, 5)
    BOOL8 SaveOk = 1;
    ULONG SaveError = 0;
    BOOL8 ResizeOk = 1;
    ULONG ResizeError = 0;
    bool ResizeGrows = false; // a failed resize that grew the store
    BOOL8 CreateImageOk = 1;
    ULONG CreateImageError = 0;
    BOOL8 SettingsOk = 1;
    ULONG SettingsError = 0;
    ULONG Settings = 1;
    BOOL8 ProbeOk = 1;
    TvapiProbeResult Probe = {};

    std::set<std::u16string> Files;           // files that exist
    std::set<std::u16string> DiskLayoutFiles; // files with an MBR at offset 4096
    std::u16string CurrentFolder = u"C:\\work";
};

FakeEngine &Fake();
void FakeReset();

// A volume at a letter with the given size and file system.
FakeVolume &FakeAddVolume(TvVolumeHandle handle, char letter, ULONGLONG size, int fsCode);
