/*
 * Creates, links, saves and unmounts volumes through the engine, turning failed calls into
 * exceptions. Creation runs in a fixed order: check the letter, create or mount, check the result
 * record, mark the object open, then link the letter. CreateResult holds the handle the later
 * calls use, and Opened says whether it stands for a live volume. The settings are plain members
 * the caller fills in beforehand, and GetCreateFlags turns them into the engine's bits.
 */
#include "virtual_volume.h"

#include "image_status.h"
#include "language.h"
#include "system_messages.h"
#include "volume_error.h"
#include "wide_text.h"

namespace mgr {
namespace {

// Creation flags of TvMountFlags as the manager sends them.
constexpr uint32_t kFlagDisk = 0x4;
// Left out of GetCreateFlags and added by TMemoryVolume::CreateVolume, because TDiskVolume mounts
// with the same flags but without this bit.
constexpr uint32_t kFlagMemory = 0x8;
constexpr uint32_t kFlagHddEmulation = 0x30280;
constexpr uint32_t kFlagHddWithoutImage = 0x80000;
constexpr uint32_t kFlagNumaOnly = 0x100;
constexpr uint32_t kFlagDynamic = 0x800;
constexpr uint32_t kFlagTrim = 0x1000;

constexpr uint32_t kSaveDismount = 0x1;
constexpr uint32_t kSaveOwnImage = 0x2;
// Set only for a named .vhdx target; saving to the own image does not pass it.
constexpr uint32_t kSaveVhdx = 0x4;

bool IsLetterCharacter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The file-name extension with its dot; empty when the name has none.
std::string Extension(const std::string &path) {
    size_t slash = path.find_last_of("\\/:");
    size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: in "C:\my.dir\file" the dot is at 5 and
    // the separator at 9, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string extension = path.substr(dot);
    // Lowered in ASCII only, so "A.VHDX" compares equal to ".vhdx".
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return extension;
}

} // namespace

bool IsVhdxFileName(const std::string &path) {
    return Extension(path) == ".vhdx";
}

bool IsVhdFileName(const std::string &path) {
    // True for .vhdx as well, so a caller that treats the two differently has to test
    // IsVhdxFileName first, as Save does.
    return IsVhdxFileName(path) || Extension(path) == ".vhd";
}

void TVirtualVolume::CheckLetter() const {
    // The character is checked first, so the engine is asked only about real letters.
    if (!IsLetterCharacter(Letter))
        throw EVolumeError("Incorrect letter character");
    if (TvapiIsLetterUsed(Letter))
        throw EVolumeError::Formatted(FormatText("Letter %s is already in use", {Narrow(std::u16string(1, Letter))}));
}

// Combines one group of bits per setting: a dynamic disk with trim and OptionDisk gives 0x800 |
// 0x1000 | 0x4 = 0x1804. Hard disk emulation without an image adds 0x30280 | 0x80000 = 0xB0280.
uint32_t TVirtualVolume::GetCreateFlags() const {
    uint32_t flags = 0;
    if (Dynamic)
        flags |= kFlagDynamic;
    if (Trim)
        flags |= kFlagTrim;
    if (OptionDisk)
        flags |= kFlagDisk;
    if (HddEmulation) {
        flags |= kFlagHddEmulation;
        if (ImagePath.empty())
            flags |= kFlagHddWithoutImage;
    }
    if (NumaSpecified)
        flags |= kFlagNumaOnly;
    return flags;
}

uint32_t TVirtualVolume::GetNumaNode() const {
    return NumaNode;
}

void TVirtualVolume::CreateLink() {
    // Needs the handle in CreateResult, so it can run only after a successful creation or mount.
    if (!TvapiCreateLink(CreateResult.Handle, TVAPI_LINK_TAKE_USED_LETTER, Letter, 0))
        throw EVolumeError("Link creation failed");
}

void TVirtualVolume::Unmount(bool force) {
    if (!Opened)
        return;
    if (!TvapiUnmountEx(CreateResult.Handle, force ? 1 : 0))
        throw EVolumeError("Unmounting volume failed");
    // Cleared only after the engine agreed; on failure the handle and Opened stay, and the unmount
    // can be tried again.
    CreateResult = TvCreateResult{};
    Opened = false;
}

void TVirtualVolume::OpenByLetter(char16_t letter) {
    TvVolumeHandle handle = 0;
    if (!TvapiFindVolumeByLetter(letter, &handle))
        throw EVolumeError("Error reading volume info by letter");
    Open(handle);
}

// Takes over a volume that exists already. The handle is not checked, and settings such as
// ImagePath and Size keep their values.
void TVirtualVolume::Open(TvVolumeHandle handle) {
    CreateResult.Handle = handle;
    Opened = true;
}

uint64_t TVirtualVolume::GetAllocatedSize() const {
    TvapiVolumeInfo info{};
    // A failed query counts as 0 bytes instead of raising, unlike most calls here.
    if (!TvapiQueryVolumeInformation(CreateResult.Handle, &info))
        return 0;
    return info.AllocatedBytes;
}

// An empty path saves to the volume's own image, any other path to that file. The name is checked
// before Opened, so an unsuitable name raises even when no volume is open.
void TVirtualVolume::Save(const std::string &path) {
    uint32_t flags = kSaveDismount;
    if (IsVhdxFileName(path))
        flags |= kSaveVhdx;
    else if (IsVhdFileName(path))
        throw EVolumeError::Formatted(Tr("New virtual hard disks are created as VHDX. Use the .vhdx extension."));
    if ((flags & kSaveVhdx) && HddEmulation)
        throw EVolumeError::Formatted(Tr("A Ardeno with hard disk emulation cannot be saved as a VHDX"));
    if (!Opened)
        return;
    if (!path.empty()) {
        // Flags here are 0x1 for an ordinary image and 0x5 for a .vhdx file; the own image below
        // uses 0x3.
        if (!TvapiSaveImageEx(CreateResult.Handle, flags, Wide(path).c_str()))
            throw EVolumeError::Formatted(FormatText("Saving image to %s failed", {path}));
    } else if (!TvapiSaveImage(CreateResult.Handle, kSaveDismount | kSaveOwnImage)) {
        throw EVolumeError("Saving image failed");
    }
}

void TVirtualVolume::SetSaveOnShutdown(bool on) {
    constexpr uint32_t kSaveAtShutdown = 0x1;
    // The second argument names bits to set and the third bits to clear, so turning the option off
    // passes 0 and 1.
    if (!TvapiSetProperties(CreateResult.Handle, on ? kSaveAtShutdown : 0, on ? 0 : kSaveAtShutdown))
        throw EVolumeError("Setting volume properties failed");
}

void TMemoryVolume::CreateVolume(uint32_t formatSpec, uint32_t compression, const std::string &label) {
    CheckLetter();
    BOOL8 done;
    // With an image, size, format, compression and label are passed as 0 or null, so the caller's
    // values for them apply only to a volume without one.
    if (!ImagePath.empty()) {
        std::u16string path = Wide(ImagePath);
        done = TvapiCreateMemoryVolumeEx(0, path.c_str(), GetCreateFlags() | kFlagMemory, GetNumaNode(), 0, 0, nullptr,
                                         &CreateResult);
    } else {
        done = TvapiCreateMemoryVolumeEx(Size, nullptr, GetCreateFlags() | kFlagMemory, GetNumaNode(), formatSpec,
                                         compression, label.c_str(), &CreateResult);
    }
    if (!done)
        throw EVolumeError("Memory volume creation failed");
    // A call that returns success can still carry an error in its result record, so both are
    // checked before the volume counts as open.
    CheckCreateResult(*this);
    Opened = true;
    CreateLink();
}

void TMemoryVolume::SetFlushState(uint32_t seconds) {
    // Without an image there is nothing to flush to, so the request is dropped quietly.
    if (!Opened || ImagePath.empty())
        return;
    constexpr uint32_t kAutoflushFlags = 3;
    if (!TvapiSetFlushState(CreateResult.Handle, seconds, kAutoflushFlags))
        throw EVolumeError("Setting image flush state failed");
    // Updated only once the engine has accepted the period; 0 stands for autoflush off.
    FlushSeconds = seconds;
}

void TDiskVolume::MountImage() {
    CheckLetter();
    if (!TvapiMountImage(Wide(ImagePath).c_str(), GetCreateFlags(), &CreateResult))
        throw EVolumeError("Disk image mounting failed");
    CheckCreateResult(*this);
    Opened = true;
    // An image that is mounted but has no letter is undone before the error goes on, so the object
    // ends up closed.
    try {
        CreateLink();
    } catch (...) {
        // Calls the engine directly and ignores its answer: Unmount could throw here and replace
        // the link error that the caller should see.
        TvapiUnmountEx(CreateResult.Handle, 0);
        CreateResult = TvCreateResult{};
        Opened = false;
        throw;
    }
}

void CheckCreateResult(const TVirtualVolume &volume) {
    const TvCreateResult &result = volume.CreateResult;
    // Both fields must be 0; either one alone is enough to raise.
    if (result.Status == 0 && result.Problem == 0)
        return;
    char status[16];
    // Eight hexadecimal digits and the terminator fit the 16 bytes. Shorter codes are padded with
    // spaces, not zeros: 0xC0000022 prints as "c0000022", 5 as seven spaces and a 5.
    std::snprintf(status, sizeof status, "%8x", (unsigned)result.Status);
    throw EVolumeError::Formatted(
        FormatText("NT error code = %s: %s, image status = %s.",
                   {status, NtStatusText(result.Status), Tr(ImageStatusText(result.Problem))}));
}

} // namespace mgr
