/*
 * Turns a configured disk into a live memory volume and back: settings are read from an engine
 * record, copied into the Volume member, and handed to the engine on mounting. Mount must come
 * before folders and the autoflush period, which is the order MountAndPrepare follows. Mounted and
 * MountedLetter record where the live volume sits, while Letter is the configured one, so the two
 * letters can differ until the next mount. RefreshState brings that state back in line with the
 * engine, and most operations on the live volume do nothing while Mounted is false.
 */
#include "user_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

constexpr uint32_t kAutoFlag = 0x400; // not mounted at start-up
// These bits are read from a record's MountFlags and must agree with the ones
// TUserVolumeList::SaveToEngine writes, or a setting is lost between saving and loading.
constexpr uint32_t kCompressFlag = 0x40;
constexpr uint32_t kDynamicFlag = 0x800;
constexpr uint32_t kTrimFlag = 0x1000;
// One bit out of the 0x30280 that is written for hard disk emulation; testing it alone is enough
// to recognise the setting.
constexpr uint32_t kHddFlag = 0x80;
constexpr uint32_t kNumaFlag = 0x100;
// This bit and the next belong to the record's Properties, a separate field from MountFlags.
constexpr uint32_t kSaveAtShutdown = 0x1;
constexpr uint32_t kSaveOnSleep = 0x2;
// The largest period in minutes whose seconds fit the engine's 32-bit field.
constexpr uint32_t kMaxFlushMinutes = 35791394;

// Only ASCII a to z change; any other character passes through, whatever the locale.
char16_t UpperLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') ? (char16_t)(c - 32) : c;
}

// Makes each component of folder below the open folder at, without following links, so that
// nothing is made outside the drive.
void MakeFolderChain(int at, const std::string &folder) {
    // Works on a duplicate, so closing each level on the way down never closes the caller's
    // descriptor.
    int current = dup(at);
    size_t start = 0;
    while (current >= 0 && start <= folder.size()) {
        size_t end = folder.find('\\', start);
        std::string name = folder.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A folder that exists already is fine and is entered like a new one. For "Temp\Logs" the
        // first pass makes and opens Temp, the second makes Logs inside it.
        if (mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST)
            break;
        int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        // A failed open leaves -1 here, which ends the loop and skips the final close.
        current = next;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (current >= 0)
        close(current);
}

} // namespace

TFileSystem TCommonUserVolume::GetEffectiveFileSystem() const {
    if (ImageFile.empty())
        return FileSystem;
    // Left unset on purpose of the call: it is read only after FileSystemFromName has returned
    // true, otherwise the configured file system is the answer.
    TFileSystem reported;
    return FileSystemFromName(GetFileSystemName(), reported) ? reported : FileSystem;
}

uint64_t TCommonUserVolume::GetVolumeSize() const {
    if (!ImageFile.empty())
        if (uint64_t size = GetImageVolumeSize(ImageFile); size != 0)
            return size;
    return Size;
}

// The caller owns the returned disk. This is the reverse of TUserVolumeList::SaveToEngine, so a
// change to one encoding needs the same change in the other.
TUserVolume *TUserVolume::CreateFromRecord(const TvAutoVolumeRecord *record) {
    auto *disk = new TUserVolume();
    uint32_t spec = record->FileSystem;
    // The low 16 bits hold the file system; a value above fsExFAT is ignored and the disk stays
    // fsRAW.
    if ((spec & 0xFFFF) <= fsExFAT)
        disk->FileSystem = (TFileSystem)(spec & 0xFFFF);
    // The high 16 bits hold the cluster size as a power of two: 0x000C0003 gives NTFS with 1 << 12
    // = 4096 bytes. Exponents of 32 and up are refused because shifting a 32-bit value that far is
    // undefined.
    if (spec > 0xFFFF && (spec >> 16) < 32)
        disk->ClusterSize = 1u << (spec >> 16);
    disk->SaveToImage = record->Properties & kSaveAtShutdown;
    disk->FlushOnSleep = record->Properties & kSaveOnSleep;
    disk->SetLetter((char16_t)record->DriveLetter);
    disk->Size = record->VolumeSize;
    PWSTR path = TvapiGetAutoVolumeImagePath(record);
    disk->ImageFile = Narrow(path);
    TvapiFree((PVOID *)&path);
    PSTR label = TvapiGetAutoVolumeLabel(record);
    // A std::string must not be assigned a null pointer, so a missing label becomes an empty one.
    disk->VolumeLabel = label ? label : "";
    TvapiFree((PVOID *)&label);
    PWSTR *folders = nullptr;
    ULONG count = 0;
    if (TvapiGetInitialFolders(record, &folders, &count)) {
        for (ULONG i = 0; i < count; ++i) {
            std::string folder = Narrow(folders[i]);
            // Drops the leading backslash that SaveToEngine puts before each folder: "\Temp" in
            // the record is "Temp" in the list.
            disk->Folders.push_back(folder.empty() ? folder : folder.substr(1));
        }
        TvapiFree((PVOID *)&folders);
    }
    uint32_t flags = record->MountFlags;
    disk->Compression = flags & kCompressFlag;
    disk->Dynamic = flags & kDynamicFlag;
    disk->Trim = flags & kTrimFlag;
    // The flag is stored inverted: the disk is mountable at start-up when the bit is clear.
    disk->Mountable = !(flags & kAutoFlag);
    disk->HddEmulation = flags & kHddFlag;
    disk->NumaSpecified = flags & kNumaFlag;
    disk->NumaNode = record->NumaNodeIndex;
    if (record->AutoflushPeriod != 0) {
        // The record counts seconds, the disk minutes: 600 becomes 10. A period of 0 means
        // autoflush is off.
        disk->AutoFlushMinutes = record->AutoflushPeriod / 60;
        disk->AutoFlush = true;
    }
    return disk;
}

// The settings must all be in Volume before CreateVolume, which builds its flags and sizes from
// them. Mounted is set last, so a creation that throws does not mark the disk as mounted.
void TUserVolume::Mount() {
    Volume.Letter = Letter;
    Volume.Size = Size;
    Volume.ImagePath = ImageFile;
    Volume.Dynamic = Dynamic;
    Volume.Trim = Trim;
    Volume.OptionDisk = true;
    Volume.NumaSpecified = NumaSpecified;
    Volume.NumaNode = NumaNode;
    Volume.HddEmulation = HddEmulation;
    Volume.CreateVolume(GetFormatSpec(*this), GetCompressionFlag(*this), SanitizeVolumeLabel(FileSystem, VolumeLabel));
    Volume.SetSaveOnShutdown(SaveToImage);
    Mounted = true;
    MountedLetter = Letter;
}

void TUserVolume::MountAndPrepare() {
    Mount();
    // A raw volume has no file system to hold folders.
    if (FileSystem != fsRAW)
        CreateFolders();
    ApplyFlushState();
}

void TUserVolume::CreateFolders() const {
    // Folders are made relative to this one descriptor. If the drive folder cannot be opened, they
    // are skipped without an error.
    int drive = open(DriveFolderPath(Letter).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (drive < 0)
        return;
    for (const std::string &line : Folders)
        if (IsSafeFolder(line))
            MakeFolderChain(drive, line);
    close(drive);
}

void TUserVolume::ApplyFlushState() {
    // Checked before multiplying: 35791394 minutes are 2147483640 seconds, just under 2^31. The
    // limit is not applied when autoflush is off, since 0 is sent then.
    if (AutoFlush && AutoFlushMinutes > kMaxFlushMinutes)
        throw std::out_of_range("The autoflush period is out of range");
    Volume.SetFlushState(AutoFlush ? AutoFlushMinutes * 60 : 0);
}

void TUserVolume::Unmount(bool force) {
    if (!Mounted)
        return;
    // Throws when the engine refuses, which leaves the disk marked as mounted at its letter.
    Volume.Unmount(force);
    Mounted = false;
    MountedLetter = 0;
}

void TUserVolume::RefreshState() {
    // A disk whose letter was changed while it stayed mounted is still found at the old one.
    // The letter's volume is looked up once and its record read once: the list refreshes every
    // disk at start-up, and each question is a round trip to the engine.
    const char16_t letters[] = {GetLiveLetter(), Letter};
    // One pass when both letters agree. A disk mounted at R and edited to S tries R first, then S.
    for (size_t i = 0; i < (letters[0] == letters[1] ? 1u : 2u); ++i) {
        const char16_t letter = letters[i];
        TvVolumeHandle handle = 0;
        TvapiVolumeInfo info{};
        // The state bit keeps some other kind of volume at the same letter from being taken for
        // this disk.
        if (TvapiFindVolumeByLetter(letter, &handle) && handle && TvapiQueryVolumeInformation(handle, &info) &&
            (info.State & TV_STATE_MEMORY)) {
            Volume.Open(handle);
            Mounted = true;
            MountedLetter = letter;
            return;
        }
    }
    Mounted = false;
    MountedLetter = 0;
}

void TUserVolume::Resize(uint64_t newSize) {
    if (!Mounted)
        return;
    ULONGLONG reached = 0;
    if (!TvapiResizeVolume(Volume.GetHandle(), newSize, &reached))
        throw EVolumeError("Resizing volume failed");
    // Size takes what the engine says it reached, not what was asked for.
    Size = reached;
    RefreshState();
}

void TUserVolume::Flush() {
    // An empty path makes Save write to the volume's own image.
    if (Mounted)
        Volume.Save(std::string());
}

void TUserVolume::SaveAs(const std::string &path) {
    if (Mounted)
        Volume.Save(path);
}

char16_t TUserVolume::GetLiveLetter() const {
    return Mounted && MountedLetter ? MountedLetter : Letter;
}

std::string TUserVolume::GetRootPath() const {
    return Narrow(std::u16string(1, GetLiveLetter())) + ":\\";
}

std::string TUserVolume::GetCaption() const {
    return Narrow(std::u16string(1, GetLiveLetter())) + ":";
}

bool TUserVolume::HasLetter(const std::string &text) const {
    // Only the first character counts, so "r:\" matches R. The comparison relies on Letter being
    // upper case, as SetLetter keeps it; the cast stops bytes from 0x80 up turning into negative
    // values.
    return !text.empty() && UpperLetter((unsigned char)text[0]) == Letter;
}

std::string TUserVolume::GetFileSystemName() const {
    return DriveFileSystemName(GetLiveLetter());
}

uint64_t TUserVolume::GetUsedSize() const {
    return Mounted ? Volume.GetAllocatedSize() : 0;
}

void TUserVolume::SetLetter(char16_t letter) {
    Letter = UpperLetter(letter);
}

uint32_t GetFormatSpec(const TCommonUserVolume &disk) {
    uint32_t spec = disk.FileSystem <= fsExFAT ? disk.FileSystem : 0;
    if (disk.ClusterSize != 0) {
        // Stores the exponent, so the size should be a power of two: 4096 gives 12, and with NTFS
        // the result is 0xC0003. A size of 0 leaves the high half 0, which CreateFromRecord reads
        // back as no cluster size.
        spec |= (uint32_t)std::lround(std::log2((double)disk.ClusterSize)) << 16;
    }
    return spec;
}

uint32_t GetCompressionFlag(const TCommonUserVolume &disk) {
    return disk.Compression ? 1 : 0;
}

bool IsMemoryVolumeLetter(char16_t letter) {
    return TvapiIsMemoryVolume(letter);
}

} // namespace mgr
