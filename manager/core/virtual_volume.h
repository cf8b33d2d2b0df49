// One live engine volume as the manager holds it: a memory volume (optionally loaded from or
// bound to an image file) or an image file mounted directly. Every failed library call raises
// EVolumeError.
#pragma once

#include <cstdint>
#include <string>

#include "tvapi.h"

namespace mgr {

class TVirtualVolume {
public:
    virtual ~TVirtualVolume() = default;

    // Refuses a letter that is not A to Z (either case) or that is in use.
    void CheckLetter() const;
    uint32_t GetCreateFlags() const;
    uint32_t GetNumaNode() const;
    void CreateLink();
    // Nothing when not Opened.
    void Unmount(bool force);
    void OpenByLetter(char16_t letter);
    // Binds the object to a live volume the engine named.
    void Open(TvVolumeHandle handle);
    // The memory the engine holds for the volume; 0 when the query fails. Never raises.
    uint64_t GetAllocatedSize() const;
    // An empty path saves to the bound image.
    void Save(const std::string &path);
    void SetSaveOnShutdown(bool on);
    TvVolumeHandle GetHandle() const { return CreateResult.Handle; }

    bool Dynamic = false;
    bool Trim = false;
    bool OptionDisk = false; // creation flag 0x4; the disk model always sets it
    uint64_t Size = 0;
    bool Opened = false;
    std::string ImagePath;
    TvCreateResult CreateResult{};
    char16_t Letter = 0;
    bool HddEmulation = false;
    uint32_t NumaNode = 0;
    bool NumaSpecified = false;
};

class TMemoryVolume : public TVirtualVolume {
public:
    // Formatted by formatSpec, or loaded from ImagePath when there is one; then linked to Letter.
    void CreateVolume(uint32_t formatSpec, uint32_t compression, const std::string &label);
    // Only for an Opened volume bound to an image.
    void SetFlushState(uint32_t seconds);

    uint32_t FlushSeconds = 0;
};

class TDiskVolume : public TVirtualVolume {
public:
    // Mounts ImagePath directly; a failed link unmounts it again.
    void MountImage();
};

// Raises the "NT error code" message when the create result is not clean.
void CheckCreateResult(const TVirtualVolume &volume);

// The extension, compared without regard to ASCII case.
bool IsVhdxFileName(const std::string &path);
bool IsVhdFileName(const std::string &path); // ".vhd" or ".vhdx"

} // namespace mgr
