// The flows behind the disk actions: add, edit, mount, unmount, delete, resize and save, with the
// checks and questions on the way. Engine work runs behind a wait card.
#include <filesystem>
#include <thread>

#include "engine_events.h"
#include "host_file.h"
#include "language.h"
#include "main_view.h"
#include "common.h"
#include "main_view_calls.h"
#include "resize_volume.h"
#include "wait_dialog.h"
#include "os_util.h"
#include "registry_values.h"
#include "temp_folders.h"
#include "volume_error.h"

namespace mgr {

namespace {

// Raised by CheckTempNotOnVolume to refuse an unmount. EditUserVolume shows it as a warning; the
// delete and unmount-all flows let it through to their caller.
class ENotPermitted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every field the Properties flow compares.
struct TDefinition {
    // Of fills these fields by position, so their order here and in its return list must match.
    // Two bools swapped in one place would still compile and would compare the wrong values.
    bool Mountable, SaveToImage, AutoFlush, HddEmulation, Dynamic, Trim, NumaSpecified, Compression, FlushOnSleep;
    uint64_t Size;
    std::string ImageFile, Folders, VolumeLabel;
    TFileSystem FileSystem;
    uint32_t AutoFlushMinutes, NumaNode, ClusterSize;
    char16_t Letter;

    static TDefinition Of(const TUserVolume &d) {
        std::string folders;
        // Each folder ends in a line break, so the lists {"a", "b"} and {"ab"} give different
        // strings.
        for (const std::string &line : d.Folders)
            folders += line + "\n";
        return {d.Mountable,     d.SaveToImage, d.AutoFlush,        d.HddEmulation, d.Dynamic,     d.Trim,
                d.NumaSpecified, d.Compression, d.FlushOnSleep,     d.Size,         d.ImageFile,   folders,
                d.VolumeLabel,   d.FileSystem,  d.AutoFlushMinutes, d.NumaNode,     d.ClusterSize, d.Letter};
    }
    bool operator==(const TDefinition &) const = default;
};

// Runs the job on the wait card's thread with the text shown; raises what the job raised.
void RunWait(const std::string &text, std::function<void()> job) {
    TWaitDialog(text, std::move(job)).Execute();
}

// The Windows code ERROR_SHARING_VIOLATION, the single error StoreMountedDefinition lets pass.
constexpr ULONG kSharingViolation = 32;

std::string LetterText(char16_t letter) {
    return std::string(1, static_cast<char>(letter));
}

// Stores a mounted disk's definition again. The engine checks an image by opening it beside the
// volume, which holds it alone while mounted: for an image-backed disk that refusal leaves the
// stored definition as it was (the image gives the disk its contents and size at the next mount).
void StoreMountedDefinition(TUserVolumeList &volumes, TUserVolume &disk, const std::string &oldLetter) {
    try {
        volumes.Update(disk, oldLetter);
    } catch (const EVolumeError &e) {
        // Both conditions are needed to swallow the error: the disk has an image, and the engine
        // was refused access to it. Any other failure goes on to the caller.
        if (disk.ImageFile.empty() || e.ErrorCode != kSharingViolation)
            throw;
    }
}

} // namespace

// Fills target from the dialog and returns true on OK. The dialog works on a separate object, so
// cancelling leaves target untouched; for a new disk target's own values are not read at all.
// Storing the result in the list is left to the caller.
bool TfmMainView::EditVolumeDialog(TUserVolume &target, bool isNew) {
    TUserVolume edited;
    uint64_t used = 0;
    const TUserVolume *disk = isNew ? nullptr : &target;
    if (disk) {
        edited.Mountable = disk->Mountable;
        edited.Size = disk->Size;
        edited.ImageFile = disk->ImageFile;
        edited.SaveToImage = disk->SaveToImage;
        edited.FileSystem = disk->FileSystem;
        edited.Folders = disk->Folders;
        edited.AutoFlush = disk->AutoFlush;
        edited.AutoFlushMinutes = disk->AutoFlushMinutes;
        edited.Letter = disk->Letter;
        edited.HddEmulation = disk->HddEmulation;
        edited.Dynamic = disk->Dynamic;
        edited.Trim = disk->Trim;
        edited.NumaNode = disk->NumaNode;
        edited.NumaSpecified = disk->NumaSpecified;
        edited.ClusterSize = disk->ClusterSize;
        edited.VolumeLabel = disk->VolumeLabel;
        edited.Compression = disk->Compression;
        edited.FlushOnSleep = disk->FlushOnSleep;
        // A dynamic disk counts what it holds at present, a fixed one its whole size. A disk that
        // is not mounted keeps 0.
        if (disk->IsMounted())
            used = disk->Dynamic ? disk->GetUsedSize() : disk->Size;
    } else {
        // The set is ordered, so its first entry is the lowest free letter: with E, G and H free
        // the dialog offers E. R is offered when none is free.
        std::set<char> free = GetFreeDriveLetters();
        edited.Letter = free.empty() ? u'R' : static_cast<char16_t>(*free.begin());
        // 1 shifted left by 30 is 1,073,741,824 bytes, or 1 GiB.
        edited.Size = 1ull << 30;
        edited.AutoFlushMinutes = 60;
        edited.Dynamic = true;
        edited.Trim = true;
    }
    if (!RunDiskDialog(this, edited, isNew, used))
        return false;
    TUserVolume &d = target;
    d.Mountable = edited.Mountable;
    d.Size = edited.Size;
    d.ImageFile = edited.ImageFile;
    d.SaveToImage = edited.SaveToImage;
    d.FileSystem = edited.FileSystem;
    d.Folders = edited.Folders;
    d.AutoFlush = edited.AutoFlush;
    d.AutoFlushMinutes = edited.AutoFlushMinutes;
    d.SetLetter(edited.Letter);
    d.HddEmulation = edited.HddEmulation;
    d.Dynamic = edited.Dynamic;
    d.Trim = edited.Trim;
    d.NumaNode = edited.NumaNode;
    d.NumaSpecified = edited.NumaSpecified;
    d.ClusterSize = edited.ClusterSize;
    d.VolumeLabel = edited.VolumeLabel;
    // Compression is kept for NTFS alone: ticked together with another file system, it is stored
    // as false.
    d.Compression = edited.Compression && edited.FileSystem == fsNTFS;
    d.FlushOnSleep = edited.FlushOnSleep;
    return true;
}

// The disk joins the list before it is mounted, so a mount that raises an error still leaves the
// new disk in the list.
void TfmMainView::AddDisk() {
    auto disk = std::make_unique<TUserVolume>();
    if (!EditVolumeDialog(*disk, true))
        return;
    // The move on the next line empties the unique_ptr, so the plain pointer is taken first for
    // the mount.
    TUserVolume *added = disk.get();
    FVolumes.Add(std::move(disk));
    if (added->Mountable)
        MountUserVolume(*added);
}

void TfmMainView::DeleteSelected() {
    // SelectedVolumes returns its own vector, so removing disks does not disturb the loop.
    // Declining the warning skips that one disk, while an unmount that is refused or fails ends
    // the whole run.
    for (TUserVolume *disk : SelectedVolumes()) {
        // A mounted memory disk without an image loses its contents with it.
        if (disk->IsMounted() && disk->ImageFile.empty() &&
            !AskWarningFmt(
                Tr("The disk %s is mounted and has no image file: everything on it will be lost. Delete it?"),
                {disk->GetCaption()}, Tr("Delete"), Tr("Cancel")))
            continue;
        if (!UnmountUserVolume(*disk, true))
            break;
    }
}

// Compares the definition before and after the dialog and does the least that applies the change:
// nothing if they are equal, a resize of the live volume if it merely grew, otherwise a stored
// update and, for a mounted disk, the offer to remount.
void TfmMainView::EditUserVolume(TUserVolume &disk) {
    const TDefinition before = TDefinition::Of(disk);
    // Taken before the dialog, which may change disk.Letter; Update needs the earlier letter
    // beside the edited disk.
    const std::string oldLetter = LetterText(disk.Letter);
    if (!EditVolumeDialog(disk, false))
        return;
    const TDefinition after = TDefinition::Of(disk);
    if (after == before)
        return;
    // The old definition with the new size put in equals the new one exactly when nothing but the
    // size changed. Growing from 1 to 2 GiB passes the test; growing and changing the label as
    // well does not.
    TDefinition sizeOnly = before;
    sizeOnly.Size = after.Size;
    try {
        // Growing in place is tried for a mounted NTFS disk without an image. Shrinking, another
        // file system or an image-backed disk takes the general path below.
        if (sizeOnly == after && after.Size > before.Size && disk.IsMounted() && disk.FileSystem == fsNTFS &&
            disk.ImageFile.empty()) {
            try {
                disk.Resize(after.Size);
                FVolumes.Update(disk, oldLetter);
                RefreshView();
            } catch (const EVolumeError &) {
                ShowErrorText(Tr("Failed to resize volume"));
            }
            return;
        }
        // Stored before the question is asked, so the new definition is kept whichever answer is
        // given.
        FVolumes.Update(disk, oldLetter);
        RefreshView();
        if (!disk.IsMounted())
            return;
        const std::string question =
            Tr("Would you like to remount the disk now to apply the changes?") + "\n\n" +
            Tr("This will cause the disk to be unmounted and then mounted again with the new settings. Unless the disk "
               "is associated with an image file, all its content will be lost.");
        // Not Now keeps the live volume where it is; the new definition applies at the next
        // mount, and the list shows the live letter until then.
        if (AskYesNo(question, Tr("Remount Now"), Tr("Not Now")) && UnmountUserVolume(disk, false))
            MountUserVolume(disk);
        // Needed after either answer, and also when the unmount was turned down.
        RefreshView();
    } catch (const ENotPermitted &e) {
        ShowWarning(e.what());
    }
}

// Returns true when the disk is mounted, including when it already was. A missing image, a letter
// in use or a failed mount raises an exception instead of returning false, so callers looping over
// disks stop at the first failure.
bool TfmMainView::MountUserVolume(TUserVolume &disk) {
    if (disk.IsMounted())
        return true;
    if (!disk.ImageFile.empty() && !HostFileExists(disk.ImageFile)) {
        std::string text = Tr("Specified image file does not exist");
        std::string escaped;
        // The translated text becomes part of a format string, so each percent sign in it is
        // doubled: "100% full" turns into "100%% full" and is not read as a placeholder.
        for (char c : text)
            escaped += c == '%' ? std::string("%%") : std::string(1, c);
        throw EFormattedError(FormatText(escaped + ": %s", {disk.ImageFile}));
    }
    // Checked just before mounting, as the letter may have been taken since the disk was defined.
    if (GetFreeDriveLetters().count(static_cast<char>(disk.Letter)) == 0)
        throw EFormattedError(
            FormatText(Tr("Drive letter or mount point (%s) is already in use."), {disk.GetRootPath()}));
    // The mount runs on the wait card's thread. The lambda may hold disk by reference because
    // RunWait comes back after the job has ended; the definition and the view are updated after
    // that, on the calling thread.
    RunWait(Tr("Mounting..."), [&disk] { disk.MountAndPrepare(); });
    StoreMountedDefinition(FVolumes, disk, LetterText(disk.Letter));
    RefreshView();
    return true;
}

// With remove set, the disk is also taken off the list once it is unmounted. True means that the
// disk was not mounted to begin with or that unmounting succeeded; false means that the user gave
// up or the unmount failed.
bool TfmMainView::UnmountUserVolume(TUserVolume &disk, bool remove) {
    bool result = !disk.IsMounted();
    // A disk that is not mounted has nothing left to do here unless it is to be removed. In that
    // case UnmountVolume returns true at once and the removal goes ahead.
    if (!remove && !disk.IsMounted())
        return result;
    CheckTempNotOnVolume(disk);
    // The disk is not used again after Remove, as the list was given ownership of it when it was
    // added.
    if (UnmountVolume(disk)) {
        if (remove)
            FVolumes.Remove(&disk);
        else
            FVolumes.Update(disk, LetterText(disk.Letter));
        result = true;
    }
    RefreshView();
    return result;
}

// Refuses to unmount the drive that holds the user's temporary folder; either of the two variables
// is enough. Must run before UnmountVolume, since the exception is what keeps the volume in place.
void TfmMainView::CheckTempNotOnVolume(TUserVolume &disk) {
    if (!disk.IsMounted())
        return;
    // Reads the values stored for the user in the registry, which can differ from those this
    // process inherited when it started.
    TRegistryKey environment(HKEY_CURRENT_USER, "Environment", false, KEY_READ);
    std::string temp, tmp;
    environment.ReadString("TEMP", temp);
    environment.ReadString("TMP", tmp);
    const std::string root = disk.GetRootPath();
    if (SameDrive(temp, root) || SameDrive(tmp, root))
        throw ENotPermitted(Tr("Please revert the TEMP and TMP environment variables to their original paths before "
                               "removing the Ardeno. Neglecting this step can lead to system instability and "
                               "application errors due to invalid temporary file locations."));
}

// Saves if needed, tries a normal unmount, then offers a forced one. Returns true once the volume
// is gone or if it was not mounted. Each Cancel returns false with the volume still mounted,
// though a save made on the way stays done.
bool TfmMainView::UnmountVolume(TDismountable &volume) {
    if (!volume.IsMounted())
        return true;
    // Read while the volume is still mounted, because the wait after unmounting needs it. It stays
    // 0 for a type that is neither of the two below.
    TvVolumeHandle handle = 0;
    if (auto *disk = dynamic_cast<TUserVolume *>(&volume))
        handle = disk->GetHandle();
    else if (auto *open = dynamic_cast<TOpenVolume *>(&volume))
        handle = open->GetHandle();
    // Null for a volume of another type, which then skips the save step.
    auto *saving = dynamic_cast<TCommonUserVolume *>(&volume);
    // The save comes first, on its own: a failed save is told as such, and unmounting anyway
    // loses what was written since the last save only when the user says so.
    if (saving && saving->HasImageToSave()) {
        try {
            RunWait(Tr("Saving to image..."), [saving] { saving->Flush(); });
        } catch (const EVolumeError &e) {
            if (!AskWarningFmt(Tr("Unable to save volume %s to its image file. Unmount it anyway and lose the changes "
                                  "since the last save?") +
                                   "\n\n%s",
                               {volume.GetMountPoint(), e.what()}, Tr("Unmount Without Saving"), Tr("Cancel")))
                return false;
        }
    }
    // Used for both attempts. The wait is part of the job, so the card stays up until
    // WaitForVolumeGone returns, and the views are refreshed only after that.
    auto unmount = [this, &volume, handle](bool force) {
        RunWait(Tr("Unmounting..."), [this, &volume, handle, force] {
            volume.Unmount(force);
            WaitForVolumeGone(FVolumeHandles, handle);
        });
    };
    // The error of the normal attempt is dropped on purpose, since the question that follows
    // reports it in its own words. The forced attempt is the last one, so its error text is shown.
    try {
        unmount(false);
        return true;
    } catch (const EVolumeError &) {
    }
    if (!AskWarningFmt(Tr("Unable to unmount volume %s. It may contain open files or be locked. Force unmount?"),
                       {volume.GetMountPoint()}, Tr("Force Unmount"), Tr("Cancel")))
        return false;
    try {
        unmount(true);
        return true;
    } catch (const EVolumeError &e) {
        ShowErrorText(FormatText(Tr("Unable to unmount volume %s"), {volume.GetMountPoint()}) + "\n\n" + e.what());
        return false;
    }
}

// Resizes a live volume through its own dialog, without a remount. The volume is resized first and
// the definition stored after it, so a failed resize leaves the stored definition alone.
void TfmMainView::ResizeUserVolume(TUserVolume &disk) {
    if (!disk.IsMounted())
        return;
    uint64_t newSize = 0;
    if (!ShowResizeVolumeDialog(this, disk.GetCaption(), disk.GetVolumeSize(), disk.GetEffectiveFileSystem(), newSize))
        return;
    try {
        disk.Resize(newSize);
    } catch (const EVolumeError &e) {
        // The two error codes are given their own messages only for virtual disk images; for any
        // other disk they fall under the general message.
        const bool virtualDisk = IsVhdFileName(disk.ImageFile);
        if (virtualDisk && e.ErrorCode == 50)
            ShowErrorText(Tr("This image cannot be grown in place. Save the disk as a new VHDX image and use that "
                             "instead."));
        else if (virtualDisk && e.ErrorCode == 223)
            ShowErrorText(Tr("The image cannot hold a disk of this size."));
        else
            ShowErrorText(Tr("Failed to resize volume"));
        return;
    }
    StoreMountedDefinition(FVolumes, disk, disk.GetCaption());
    RefreshView();
}

// Writes the disk's contents to its own image, or to a file the user picks when it has none or
// asNewFile is set. Failures are raised to the caller.
void TfmMainView::SaveVolumeToImage(TUserVolume &disk, bool asNewFile) {
    std::string file;
    // An empty file after these checks means that the disk's own image is the target, which
    // decides between Flush and SaveAs below. The question is skipped for a disk already set to
    // save to its image.
    if (disk.ImageFile.empty() || asNewFile) {
        if (!ChooseImageFile(file))
            return;
    } else if (!disk.SaveToImage &&
               !AskYesNo(Tr("Save the disk contents to the image file now?"), Tr("Save Now"), Tr("Cancel"))) {
        return;
    }
    // Set after the last cancel point, and cleared on both ways out: the catch block clears it and
    // raises the error again, so a failed save does not leave the disk marked as saving.
    FEngineEvents->SetSavingState(disk, true);
    try {
        RunWait(Tr("Saving to image..."), [&disk, &file] {
            if (file.empty())
                disk.Flush();
            else
                disk.SaveAs(file);
        });
    } catch (...) {
        FEngineEvents->SetSavingState(disk, false);
        throw;
    }
    FEngineEvents->SetSavingState(disk, false);
}

void TfmMainView::MountAll() {
    bool all = true;
    // The call stands to the left of && so that it runs for each disk whatever all holds; the
    // other way round, one false would skip the remaining disks.
    for (const auto &disk : FVolumes)
        all = MountUserVolume(*disk) && all;
    if (all)
        ShowNotice(Tr("All RAM disks have been mounted successfully"));
}

void TfmMainView::UnmountAll() {
    bool all = true;
    // Unmounting updates FVolumes, so the loop runs over a copy of the pointers and not over the
    // list itself.
    std::vector<TUserVolume *> disks;
    for (const auto &disk : FVolumes)
        disks.push_back(disk.get());
    // One disk left mounted does not stop the others, but it suppresses the closing notice. An
    // exception, such as the one for the temporary folder, does end the loop.
    for (TUserVolume *disk : disks)
        all = UnmountUserVolume(*disk, false) && all;
    if (all)
        ShowNotice(Tr("All RAM disks have been unmounted successfully"));
}

// Uses the wait card as a timed message: the job merely sleeps for 1000 milliseconds, after which
// the card closes by itself.
void TfmMainView::ShowNotice(const std::string &text) {
    RunWait(text, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
}

} // namespace mgr
