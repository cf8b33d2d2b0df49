/*
 * Keeps the owned list of configured disks in step with the engine's auto volumes and reports list
 * changes through OnChange. Operations that touch both sides change the engine first, so an engine
 * error is thrown before the list changes. Disks loaded from the engine enter through AddLoaded,
 * which skips the store. The second half wraps the volumes the engine has open: each TOpenVolume
 * keeps the information record read when it was built, and TOpenVolumeList holds a filtered
 * snapshot until Refresh.
 */
#include "user_volume_list.h"

#include <algorithm>

#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

// These values go into the stored mount flags, and CreateFromRecord tests the option bits again
// when the record is read back.
constexpr uint32_t kFlagDisk = 0x4;
constexpr uint32_t kFlagMemory = 0x8;
constexpr uint32_t kFlagCompress = 0x40;
constexpr uint32_t kFlagNotAtStartup = 0x400;
constexpr uint32_t kFlagDynamic = 0x800;
constexpr uint32_t kFlagTrim = 0x1000;
// Includes the 0x80 bit by which CreateFromRecord recognises hard disk emulation.
constexpr uint32_t kFlagHddEmulation = 0x30280;
constexpr uint32_t kFlagHddWithoutImage = 0x80000;
constexpr uint32_t kFlagNumaOnly = 0x100;
constexpr uint32_t kAutoflushFlags = 3;

std::string LetterText(char16_t letter) {
    return Narrow(std::u16string(1, letter));
}

} // namespace

void TUserVolumeList::Notify(TUserVolume *disk, TListNotification notification) {
    if (OnChange)
        OnChange(disk, notification);
}

void TUserVolumeList::Add(std::unique_ptr<TUserVolume> disk) {
    // Runs while disk still owns the object; if it throws, the list is unchanged and no
    // notification is sent.
    SaveToEngine(*disk);
    AddLoaded(std::move(disk));
}

void TUserVolumeList::AddLoaded(std::unique_ptr<TUserVolume> disk) {
    Items.push_back(std::move(disk));
    // The pointer comes from Items because disk is null after the move.
    Notify(Items.back().get(), lnAdded);
}

void TUserVolumeList::Remove(TUserVolume *disk) {
    // Matches by address, not by letter; a disk that is not in the list is ignored and the engine
    // is not asked.
    auto found = std::find_if(Items.begin(), Items.end(), [disk](const auto &item) { return item.get() == disk; });
    if (found == Items.end())
        return;
    DeleteFromEngine(disk->Letter);
    // Holds the disk until the handler has returned: by then it is out of Items, but the pointer
    // passed is still valid.
    std::unique_ptr<TUserVolume> doomed = std::move(*found);
    Items.erase(found);
    Notify(doomed.get(), lnDeleted);
}

void TUserVolumeList::Update(TUserVolume &disk, const std::string &oldLetter) {
    SaveToEngine(disk);
    // HasLetter ignores case, so an old letter "r" on a disk at R counts as unchanged. Deleting in
    // that case would remove the definition just stored. An empty old letter deletes nothing.
    if (!oldLetter.empty() && !disk.HasLetter(oldLetter))
        DeleteFromEngine((char16_t)(unsigned char)oldLetter[0]);
}

// Affects the engine only; the disks stay in Items and no handler is called.
void TUserVolumeList::DeleteAll() {
    if (!TvapiDeleteAllAutoVolumes())
        throw EVolumeError("Error deleting all boot volumes");
}

void TUserVolumeList::DeleteFromEngine(char16_t letter) {
    if (!TvapiDeleteAutoVolume(letter))
        throw EVolumeError::Formatted("Error deleting boot volume by letter '" + LetterText(letter) + "'");
}

void TUserVolumeList::SaveToEngine(const TUserVolume &disk) {
    uint32_t flags = kFlagMemory | kFlagDisk;
    if (disk.Compression)
        flags |= kFlagCompress;
    if (disk.Dynamic)
        flags |= kFlagDynamic;
    if (disk.Trim)
        flags |= kFlagTrim;
    if (disk.HddEmulation) {
        flags |= kFlagHddEmulation;
        if (disk.ImageFile.empty())
            flags |= kFlagHddWithoutImage;
    }
    if (disk.NumaSpecified)
        flags |= kFlagNumaOnly;
    if (!disk.Mountable)
        flags |= kFlagNotAtStartup;
    // Bit 0x1 is saving at shutdown and 0x2 saving on sleep, as CreateFromRecord reads them.
    uint32_t properties = (disk.SaveToImage ? 0x1 : 0) | (disk.FlushOnSleep ? 0x2 : 0);
    std::string label = SanitizeVolumeLabel(disk.FileSystem, disk.VolumeLabel);
    // The strings built here must live until the engine call returns, since only pointers into
    // them are passed.
    std::u16string image = Wide(disk.ImageFile);
    std::vector<std::u16string> folders;
    std::vector<const WCHAR *> folderPointers;
    if (disk.ImageFile.empty())
        for (const std::string &line : disk.Folders) {
            // The engine's form starts with a backslash, so "Temp\Logs" is stored as "\Temp\Logs";
            // CreateFromRecord strips it again. Folders are stored only for a disk without an
            // image file.
            folders.push_back(u"\\" + Wide(line));
        }
    // Pointers are collected in a second pass, once folders has stopped growing. Growth moves the
    // strings, and a short string keeps its characters inside the object, so earlier pointers
    // would dangle.
    for (const std::u16string &folder : folders)
        folderPointers.push_back(folder.c_str());
    // Both stay 0 unless the disk has an image file and autoflush is on. Minutes become seconds: 5
    // is stored as 300.
    uint32_t autoflushFlags = 0, period = 0;
    if (!disk.ImageFile.empty() && disk.AutoFlush) {
        autoflushFlags = kAutoflushFlags;
        period = disk.AutoFlushMinutes * 60;
    }
    if (!TvapiAddAutoVolumeEx(disk.Letter, nullptr, 0, flags, disk.NumaNode, properties, disk.Size, GetFormatSpec(disk),
                              label.c_str(), image.empty() ? nullptr : image.c_str(),
                              folderPointers.empty() ? nullptr : folderPointers.data(), (ULONG)folderPointers.size(),
                              autoflushFlags, period))
        throw EVolumeError("Error adding/editing boot volume");
}

void TUserVolumeList::LoadFromEngine() {
    Loaded = false;
    TvAutoVolumeRecord *records = nullptr;
    ULONG count = 0;
    if (!TvapiGetAutoVolumes(&records, &count))
        throw EVolumeError("Error reading boot volumes");
    // Refers to the records pointer so that the block is freed on every way out, including an
    // exception from a handler called by AddLoaded.
    struct Release {
        TvAutoVolumeRecord *&Records;
        ~Release() { TvapiFree((PVOID *)&Records); }
    } release{records};
    TvAutoVolumeRecord *record = records;
    // Stops at the count or at a null record, whichever comes first. The next record is asked of
    // the engine rather than reached by adding to the pointer.
    for (ULONG i = 0; i < count && record; ++i) {
        AddLoaded(std::unique_ptr<TUserVolume>(TUserVolume::CreateFromRecord(record)));
        record = TvapiGetNextAutoVolume(record);
    }
    // Reached only when the whole loop ran, so an exception midway leaves Loaded false even though
    // some disks were appended.
    Loaded = true;
}

void TUserVolumeList::RefreshAll() {
    for (auto &disk : Items)
        disk->RefreshState();
}

void TUserVolumeList::UnmountAll() {
    for (auto &disk : Items) {
        if (!disk->Mounted)
            continue;
        // A failed save throws before the unmount, so that disk stays mounted with its contents;
        // the disks after it are not reached.
        if (disk->SaveToImage)
            disk->Flush();
        disk->Unmount(true);
    }
}

int TUserVolumeList::CountMounted() const {
    return (int)std::count_if(Items.begin(), Items.end(), [](const auto &disk) { return disk->Mounted; });
}

void TUserVolumeList::Clear() {
    while (!Items.empty()) {
        std::unique_ptr<TUserVolume> doomed = std::move(Items.back());
        // Taken out before the handler runs, so the handler sees a list without the doomed disk,
        // which is freed at the end of each pass.
        Items.pop_back();
        Notify(doomed.get(), lnDeleted);
    }
}

// The index must be below Count(); it is not checked. Ownership passes to the caller, and
// lnExtracted tells the handler that the disk lives on.
std::unique_ptr<TUserVolume> TUserVolumeList::Extract(size_t index) {
    std::unique_ptr<TUserVolume> disk = std::move(Items[index]);
    Items.erase(Items.begin() + (ptrdiff_t)index);
    Notify(disk.get(), lnExtracted);
    return disk;
}

TUserVolume *TUserVolumeList::FindVolumeByHandle(TvVolumeHandle handle) const {
    for (const auto &disk : Items)
        if (disk->GetHandle() == handle)
            return disk.get();
    return nullptr;
}

TOpenVolume::TOpenVolume(TvVolumeHandle handle) {
    // Fills Info once. Later getters use this copy, so a change in the engine shows only in a new
    // object.
    if (!TvapiQueryVolumeInformation(handle, &Info))
        throw EVolumeError("Querying volume information failed");
}

void TOpenVolume::Unmount(bool force) {
    if (!TvapiUnmount(Info.Handle, force ? 1 : 0))
        throw EVolumeError("Unmounting volume failed");
}

bool TOpenVolume::IsMemoryVolume() const {
    return Info.State & 0x800;
}

char16_t TOpenVolume::GetLetter() const {
    return TvapiLetterToUpper(Info.DriveLetter);
}

std::string TOpenVolume::GetRootPath() const {
    return LetterText(GetLetter()) + ":\\";
}

std::string TOpenVolume::GetImagePath() const {
    PWSTR path = nullptr;
    // A failed call and a null path both give an empty string.
    if (!TvapiGetImageFilePath(Info.Handle, &path) || !path)
        return std::string();
    std::string text = Narrow(path);
    TvapiFree((PVOID *)&path);
    return text;
}

std::string TOpenVolume::GetFileSystemName() const {
    return DriveFileSystemName(GetLetter());
}

TOpenVolumeList::TOpenVolumeList(TOpenVolumeFilter filter) : Filter(filter) {
    Fill();
}

void TOpenVolumeList::Fill() {
    ULONG count = 0;
    TvVolumeHandle *handles = nullptr;
    if (!TvapiGetVolumes(&count, &handles))
        throw EVolumeError("Enumerating open volumes failed");
    // Frees the handle array even when a TOpenVolume constructor throws partway through the loop.
    struct Release {
        TvVolumeHandle *&Handles;
        ~Release() { TvapiFree((PVOID *)&Handles); }
    } release{handles};
    for (ULONG i = 0; i < count; ++i) {
        auto volume = std::make_unique<TOpenVolume>(handles[i]);
        bool memory = volume->IsMemoryVolume();
        // ovMemory and ovImage split the volumes between them by IsMemoryVolume; ovAll takes both
        // kinds.
        if (Filter == ovAll || (Filter == ovMemory && memory) || (Filter == ovImage && !memory))
            Items.push_back(std::move(volume));
    }
}

void TOpenVolumeList::Refresh() {
    // Fill appends, so the old items must go first. References and pointers to them are invalid
    // afterwards.
    Items.clear();
    Fill();
}

} // namespace mgr
