// The manager's model of disks: a configured disk (TUserVolume) is a definition the user made,
// kept in the engine as an auto volume; when mounted it has a live memory volume behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tvapi.h"
#include "virtual_volume.h"

namespace mgr {

enum TFileSystem : uint8_t { fsRAW = 0, fsFAT = 1, fsFAT32 = 2, fsNTFS = 3, fsExFAT = 4 };

// Anything the main window can unmount.
class TDismountable {
public:
    virtual ~TDismountable() = default;
    virtual void Unmount(bool force) = 0;
    virtual std::string GetRootPath() const = 0;
    virtual std::string GetMountPoint() const = 0;
    virtual bool IsMounted() const = 0;
};

// The platform-neutral part of a configured disk.
class TCommonUserVolume : public TDismountable {
public:
    bool IsMounted() const override { return Mounted; }
    virtual std::string GetFileSystemName() const = 0;
    virtual bool HasLetter(const std::string &text) const = 0;
    virtual void RefreshState() = 0;
    virtual void MountAndPrepare() = 0;
    virtual void Resize(uint64_t newSize) = 0;
    virtual void Flush() = 0;
    virtual void SaveAs(const std::string &path) = 0;
    virtual std::string GetCaption() const = 0;

    // With an image file, the file system the mounted volume reports (when one of the five).
    TFileSystem GetEffectiveFileSystem() const;
    // With an image file, the image's data size unless that is 0; otherwise Size.
    uint64_t GetVolumeSize() const;
    bool HasImageToSave() const { return SaveToImage && !ImageFile.empty(); }

    uint64_t Size = 0;
    bool Mounted = false;
    bool Mountable = false;
    bool SaveToImage = false;
    std::string ImageFile;
    TFileSystem FileSystem = fsRAW;
    std::vector<std::string> Folders;
    uint32_t AutoFlushMinutes = 0;
    bool AutoFlush = false;
    // 0 never saved in this session, -1 a save is running, else the local time the last save
    // ended, in days since 1899-12-30.
    double LastSaved = 0;
    bool Dynamic = false;
    bool Trim = false;
    bool Compression = false;
    uint32_t ClusterSize = 0;
    std::string VolumeLabel;
    bool FlushOnSleep = false;
    uint32_t NumaNode = 0;
    bool NumaSpecified = false;
};

class TUserVolume : public TCommonUserVolume {
public:
    TUserVolume() = default;
    // A disk from one auto-volume record of the engine's list.
    static TUserVolume *CreateFromRecord(const TvAutoVolumeRecord *record);

    void Mount();
    void MountAndPrepare() override;
    void Unmount(bool force) override;
    void RefreshState() override;
    void Resize(uint64_t newSize) override;
    void Flush() override;
    void SaveAs(const std::string &path) override;
    std::string GetRootPath() const override;
    std::string GetMountPoint() const override { return GetRootPath(); }
    std::string GetCaption() const override;
    bool HasLetter(const std::string &text) const override;
    std::string GetFileSystemName() const override;
    uint64_t GetUsedSize() const;
    void SetLetter(char16_t letter);
    TvVolumeHandle GetHandle() const { return Volume.GetHandle(); }

    // The folders of Folders made inside the mounted drive (unsafe lines are skipped).
    void CreateFolders() const;
    // The autoflush period sent to the engine (0 without AutoFlush).
    void ApplyFlushState();

    // The letter of the mounted volume, else Letter. A letter changed while the disk stays
    // mounted applies at its next mount; until then root path, caption and file system are
    // the live volume's.
    char16_t GetLiveLetter() const;

    bool HddEmulation = false;
    char16_t Letter = 0;
    // The letter the live volume was mounted at (0 when not mounted).
    char16_t MountedLetter = 0;
    TMemoryVolume Volume;
};

// Free functions of the model.
uint32_t GetFormatSpec(const TCommonUserVolume &disk);
uint32_t GetCompressionFlag(const TCommonUserVolume &disk);
bool IsMemoryVolumeLetter(char16_t letter);
// The five names ("", "FAT", "FAT32", "NTFS", "exFAT"), without regard to ASCII case.
bool FileSystemFromName(const std::string &name, TFileSystem &fileSystem);
std::string FileSystemName(TFileSystem fileSystem);
// Reserved characters become "_"; the label is cut to what the file system holds, by whole
// characters.
std::string SanitizeVolumeLabel(TFileSystem fileSystem, const std::string &label);
// The data size of an image file: a virtual hard disk's data partition, a native image's
// volume, else the file less its first 4096 bytes.
uint64_t GetImageVolumeSize(const std::string &path);
// A folder line that stays inside the drive: relative, no "." or ".." component, no empty
// component, none of the characters a folder name cannot hold.
bool IsSafeFolder(const std::string &line);
// The file system the mounted volume at the letter reports; empty when none answers.
std::string DriveFileSystemName(char16_t letter);
// The Linux folder of a drive letter: $TELLVANE_HOME/drives/X.
std::string DriveFolderPath(char16_t letter);

} // namespace mgr
