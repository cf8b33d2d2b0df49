// The configured disks, mirrored to and from the engine's auto volumes, and the volumes the
// engine reports as open.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "user_volume.h"

namespace mgr {

enum TListNotification { lnAdded = 0, lnExtracted = 1, lnDeleted = 2 };

class TUserVolumeList {
public:
    using TChange = std::function<void(TUserVolume *disk, TListNotification notification)>;

    // Stores the disk in the engine, then takes it (it is freed if the store fails).
    void Add(std::unique_ptr<TUserVolume> disk);
    // Takes a disk read from the engine, without storing it again.
    void AddLoaded(std::unique_ptr<TUserVolume> disk);
    // Deletes the disk's auto volume, then frees it.
    void Remove(TUserVolume *disk);
    // Stores the disk again; when its letter changed, the new definition is stored before the
    // old letter's is deleted, so that a failed store loses nothing.
    void Update(TUserVolume &disk, const std::string &oldLetter);
    // Deletes every auto volume in the engine.
    void DeleteAll();
    void DeleteFromEngine(char16_t letter);
    static void SaveToEngine(const TUserVolume &disk);
    // Appends a disk per auto volume of the engine. A failed read raises and leaves Loaded
    // false, so that nothing acts on a list that does not reflect the engine.
    void LoadFromEngine();
    void RefreshAll();
    // Every mounted disk: saved first when it saves to its image, then unmounted with force.
    void UnmountAll();
    int CountMounted() const;
    // Frees every disk without touching the engine.
    void Clear();
    // Takes a disk out without freeing it or touching the engine.
    std::unique_ptr<TUserVolume> Extract(size_t index);

    // The first disk whose engine handle is handle; null when none.
    TUserVolume *FindVolumeByHandle(TvVolumeHandle handle) const;

    size_t Count() const { return Items.size(); }
    TUserVolume &operator[](size_t index) const { return *Items[index]; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

    TChange OnChange;
    bool Loaded = false;

private:
    void Notify(TUserVolume *disk, TListNotification notification);

    std::vector<std::unique_ptr<TUserVolume>> Items;
};

// One volume the engine holds, as its information record says.
class TOpenVolume : public TDismountable {
public:
    explicit TOpenVolume(TvVolumeHandle handle);
    void Unmount(bool force) override;
    std::string GetRootPath() const override;
    std::string GetMountPoint() const override { return GetRootPath(); }
    bool IsMounted() const override { return true; }
    TvVolumeHandle GetHandle() const { return Info.Handle; }
    bool IsMemoryVolume() const;
    char16_t GetLetter() const;
    std::string GetImagePath() const;
    std::string GetFileSystemName() const;

    TvapiVolumeInfo Info{};
};

enum TOpenVolumeFilter : uint8_t { ovAll = 0, ovMemory = 1, ovImage = 2 };

class TOpenVolumeList {
public:
    explicit TOpenVolumeList(TOpenVolumeFilter filter);
    void Fill();
    void Refresh();

    size_t Count() const { return Items.size(); }
    TOpenVolume &operator[](size_t index) const { return *Items[index]; }
    auto begin() const { return Items.begin(); }
    auto end() const { return Items.end(); }

private:
    TOpenVolumeFilter Filter;
    std::vector<std::unique_ptr<TOpenVolume>> Items;
};

} // namespace mgr
