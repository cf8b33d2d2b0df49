/*
 * Collects the name, size, file system, label and type of a new image, then has TImageCreator make
 * it. While the user types, FileNameChanged keeps OK disabled until the path is absolute and
 * updates the free space and the type box. OK runs Check, which keeps the dialog open on a
 * refusal. After that RunCreateImage copies the values from the hidden form and runs the creation
 * under a wait dialog.
 */
#include "create_image.h"

#include "components/controls/window_services.h"

#include <filesystem>

#include "common.h"
#include "image_status.h"
#include "language.h"
#include "os_util.h"
#include "shared_style.h"
#include "wait_dialog.h"

namespace mgr {

TfmCreateImage::TfmCreateImage(tvui::TForm *owner) : TDialogForm(owner, "Create Image", 550, 340, 15) {
    Name = "fmCreateImage";
    PutLabel(lbFileName, "Image File Name", 15, 15, 520);
    Put(feFileName, 15, 37, 520, 28);
    feFileName.DialogKind = tvui::TDialogKind::dkSave;
    feFileName.DefaultExt = "img";
    feFileName.Filter = GetImageFilterNative();
    feFileName.OnChange = [this] { FileNameChanged(); };

    PutLabel(lbImageSize, "Size", 15, 80, 200);
    Put(seSize, 15, 102, 135, 28);
    Put(cbSizeUnit, 155, 102, 70, 28);
    // The item index is used directly as the TSizeUnit, so MB has to be added before GB, in the
    // order of the enum.
    cbSizeUnit.AddItem(Tr("MB"), suMB);
    cbSizeUnit.AddItem(Tr("GB"), suGB);
    cbSizeUnit.SetItemIndex(suGB);
    cbSizeUnit.OnChange = [this] { SetSizeSpinRange(TSizeUnit(cbSizeUnit.GetItemIndex()), seSize); };
    SetSizeSpinRange(suGB, seSize);
    seSize.SetValue(1);

    PutLabel(lbFileSystem, "File System", 235, 80, 140);
    Put(cmbFileSystem, 235, 102, 140, 28);
    FillFileSystems(cmbFileSystem);
    cmbFileSystem.OnChange = [this] { leLabel.SetEnabled(GetFileSystem() != fsRAW); };

    PutLabel(lbImageType, "Image Type", 390, 80, 145);
    Put(cmbImageType, 390, 102, 145, 28);
    cmbImageType.AddItem(Tr("Volume"));
    cmbImageType.AddItem(Tr("Hard Disk"));
    cmbImageType.SetItemIndex(0);
    cmbImageType.OnChange = [this] { ImageTypeChanged(); };
    PutLabel(lbImageTypeHint, "", 15, 140, 520);
    lbImageTypeHint.SetFontColor(tvui::clSystemColor | tvui::COLOR_GRAYTEXT);
    // Fills the hint, placed above with an empty caption, for the type selected at the start.
    ImageTypeChanged();

    leLabel.SetCaption(Tr("Volume Label"));
    Put(leLabel, 15, 175, 250, 50);
    PutLabel(lbSize, "", 15, 240, 520);
    lbSize.SetBold(true);
    lbSize.SetVisible(false);
    // The file name is still empty, so OK waits for FileNameChanged to find an absolute path.
    SetButtonEnabled(fmModalButtons, false);
    OnAccept = [this] { return Check(); };
}

uint64_t TfmCreateImage::GetSizeBytes() const {
    // A negative value becomes 0 before the cast; cast directly, it would turn into a huge
    // unsigned size.
    return uint64_t(std::max(0, seSize.GetValue())) * (cbSizeUnit.GetItemIndex() == suGB ? kGiB : kMiB);
}

TFileSystem TfmCreateImage::GetFileSystem() const {
    return TFileSystem(SelectedData(cmbFileSystem));
}

void TfmCreateImage::ImageTypeChanged() {
    lbImageTypeHint.SetCaption(cmbImageType.GetItemIndex() == 1
                                   ? Tr("Creates an MBR. Use only if you need hard disk emulation.")
                                   : Tr("Recommended for most uses. Mounts directly as a drive letter."));
}

void TfmCreateImage::FileNameChanged() {
    const std::string name = feFileName.GetText();
    const bool absolute = IsAbsolutePath(name);
    SetButtonEnabled(fmModalButtons, absolute);
    uint64_t free = 0, total = 0;
    const size_t slash = name.find_last_of("\\/");
    // Cuts the name at its last separator but keeps at least one character: "D:\images\a.img"
    // gives "D:\images", and "/a.img" gives "/" rather than an empty folder.
    const std::string folder = slash == std::string::npos ? name : name.substr(0, std::max<size_t>(slash, 1));
    if (absolute && GetOSUtil().GetDiskFreeSpace(folder, free, total)) {
        // A drive path is shown by its letter alone, such as "D"; other paths show the folder.
        const bool drive = name.size() >= 2 && name[1] == ':';
        lbSize.SetCaption(
            FormatText(Tr("Free Space on %s: %s"), {drive ? name.substr(0, 1) : folder, FormatSize(free)}));
        lbSize.SetVisible(true);
    } else {
        lbSize.SetVisible(false);
    }
    // The type does not apply to these extensions. RunCreateImage also tests whether the box is
    // enabled, so a Hard Disk choice made before the name was changed has no effect.
    cmbImageType.SetEnabled(!HasExtension(name, ".vhd") && !HasExtension(name, ".vhdx"));
}

// Runs the checks that need no answer first, so the user is asked about replacing a file only when
// all else is acceptable.
bool TfmCreateImage::Check() {
    const uint64_t size = GetSizeBytes();
    if (size < kSmallestDisk || size > kLargestDisk) {
        Refuse(FormatHtml(Tr("Image size must be between %s and %s"),
                          {FormatSize(kSmallestDisk), FormatSize(kLargestDisk)}));
        return false;
    }
    // The size check reports a refusal by raising EFormattedError, which becomes an error box
    // here; other exceptions pass through.
    try {
        CheckFileSystemSize(GetFileSystem(), size);
    } catch (const EFormattedError &error) {
        Refuse(ErrorHtml(error));
        return false;
    }
    const std::string name = feFileName.GetText();
    if (HasExtension(name, ".vhd")) {
        Refuse(TextToHtml(Tr("New virtual hard disks are created as VHDX. Use the .vhdx extension.")));
        return false;
    }
    if (ImageFileExists(name) && !AskWarningFmt(Tr("The file %s already exists. Do you want to replace it?"), {name},
                                                Tr("Replace"), Tr("Cancel")))
        return false;
    return true;
}

// Sets fileName only after the creation has succeeded; on cancel or an exception the caller's
// string is unchanged.
bool RunCreateImage(tvui::TForm *owner, std::string &fileName) {
    TfmCreateImage form(owner);
    if (form.ShowModal() != tvui::mrOk)
        return false;
    TImageCreator creator;
    creator.FileName = form.feFileName.GetText();
    creator.Overwrite = true; // an existing file was confirmed at OK
    creator.Size = form.GetSizeBytes();
    creator.FormatSpec = form.GetFileSystem();
    creator.VolumeLabel = SanitizeVolumeLabel(form.GetFileSystem(), form.leLabel.GetText());
    creator.PartitionTable = form.cmbImageType.GetItemIndex() == 1 && form.cmbImageType.GetEnabled();
    // Hidden, not destroyed, so the dialog is off the screen while the wait dialog shows.
    form.Hide();
    // The task holds creator by reference, so creator has to outlive the wait dialog; being
    // declared before it ensures that.
    TWaitDialog wait(Tr("Creating image..."), [&creator] { creator.Execute(); });
    wait.Execute();
    fileName = creator.FileName;
    return true;
}

} // namespace mgr
