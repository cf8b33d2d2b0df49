/*
 * Opens the modal dialogs for the main window and passes values between them and the caller.
 * Functions that return bool write the caller's variables after the dialog closes with OK and
 * return true; on any other result they return false and leave those variables as they were. The
 * three image and JSON choosers share one helper that applies the same rule to the system file
 * dialogs. Each dialog is a local object that is gone when its function returns, so nothing is
 * kept between calls.
 */
#include "main_view_calls.h"

#include "add_disk.h"
#include "common.h"
#include "components/forms/dialogs.h"
#include "language.h"
#include "mount_image.h"
#include "mounted_images.h"
#include "small_dialogs.h"
#include "user_volume.h"
#include "volume_error.h"

namespace mgr {

bool RunDiskDialog(tvui::TForm *owner, TUserVolume &disk, bool isNew, uint64_t usedSize) {
    TfmAddDisk dialog(owner, usedSize);
    // The form's own caption stands for a new disk; an existing one gets the properties title.
    if (!isNew)
        dialog.SetCaption(Tr("Disk Properties"));
    // A new disk starts with the box ticked even though its Mountable is still false.
    dialog.SetMountAtStartup(disk.Mountable || isNew);
    dialog.SetSizeBytes(disk.Size);
    dialog.SetImageFile(disk.ImageFile);
    dialog.SetSaveToImage(disk.SaveToImage);
    dialog.SetFileSystem(disk.FileSystem);
    dialog.SetFolders(disk.Folders);
    dialog.SelectLetter(static_cast<char>(disk.Letter));
    dialog.SetHddEmulation(disk.HddEmulation);
    dialog.SetDynamic(disk.Dynamic);
    dialog.SetTrim(disk.Trim);
    dialog.AutoFlush = disk.AutoFlush;
    dialog.AutoFlushMinutes = disk.AutoFlushMinutes;
    dialog.NumaNode = disk.NumaNode;
    dialog.NumaSpecified = disk.NumaSpecified;
    dialog.ClusterSize = disk.ClusterSize;
    dialog.VolumeLabel = disk.VolumeLabel;
    dialog.Compression = disk.Compression;
    dialog.FlushOnSleep = disk.FlushOnSleep;
    // Runs after the last value is set, so that the controls are brought up to date with the
    // complete definition.
    dialog.UpdateControls();
    if (dialog.ShowModal() != tvui::mrOk)
        return false;
    // The same fields as above in the same order; a field added to one half has to be added to the
    // other, or an edit to it is lost.
    disk.Mountable = dialog.GetMountAtStartup();
    disk.Size = dialog.GetSizeBytes();
    disk.ImageFile = dialog.GetImageFile();
    disk.SaveToImage = dialog.GetSaveToImage();
    disk.FileSystem = dialog.GetFileSystem();
    disk.Folders = dialog.GetFolders();
    disk.SetLetter(static_cast<char16_t>(dialog.GetLetter()));
    disk.HddEmulation = dialog.GetHddEmulation();
    disk.Dynamic = dialog.GetDynamic();
    disk.Trim = dialog.GetTrim();
    disk.AutoFlush = dialog.AutoFlush;
    disk.AutoFlushMinutes = dialog.AutoFlushMinutes;
    disk.NumaNode = dialog.NumaNode;
    disk.NumaSpecified = dialog.NumaSpecified;
    disk.ClusterSize = dialog.ClusterSize;
    disk.VolumeLabel = dialog.VolumeLabel;
    disk.Compression = dialog.Compression;
    disk.FlushOnSleep = dialog.FlushOnSleep;
    return true;
}

bool RunMountImageDialog(tvui::TForm *owner, std::string &path, char16_t &letter, bool &hddEmulation) {
    TfmMountImage dialog(owner);
    if (dialog.ShowModal() != tvui::mrOk)
        return false;
    path = dialog.GetFileName();
    letter = static_cast<char16_t>(dialog.GetLetter());
    hddEmulation = dialog.HardDisk;
    return true;
}

void RunMountedImagesDialog(tvui::TForm *owner, tvui::TImageList *images) {
    TfmMountedImages dialog(owner, images);
    dialog.ShowModal();
}

bool RunSettingsDialog(tvui::TForm *owner, TSettingsChoice &choice) {
    TfmSettings dialog(owner);
    dialog.cbLoadWithWindows.SetChecked(choice.LoadWithWindows);
    dialog.cbAllowUserAccess.SetChecked(choice.AllowUserAccess);
    // Goes in only: AllowUserAccessEnabled is not read back, as the user cannot change it here.
    dialog.cbAllowUserAccess.SetEnabled(choice.AllowUserAccessEnabled);
    dialog.cmbTrayIconStyle.SetItemIndex(choice.TrayIconStyle);
    if (dialog.ShowModal() != tvui::mrOk)
        return false;
    choice.LoadWithWindows = dialog.cbLoadWithWindows.GetChecked();
    choice.AllowUserAccess = dialog.cbAllowUserAccess.GetChecked();
    // A combo box with nothing selected reports -1, which is stored as style 0.
    choice.TrayIconStyle = std::max(0, dialog.cmbTrayIconStyle.GetItemIndex());
    return true;
}

bool RunTempFolderDialog(tvui::TForm *owner, std::string &tempBackup) {
    TfmTempFolder dialog(owner, tempBackup);
    if (dialog.ShowModal() != tvui::mrOk)
        return false;
    tempBackup = dialog.FolderHistory;
    return true;
}

void RunAboutDialog(tvui::TForm *owner) {
    TfmAbout dialog(owner);
    dialog.ShowModal();
}

namespace {

// Whether the user gets a save or an open dialog depends on the object the caller passes in; path
// is written only after Execute succeeds.
bool RunFileDialog(tvui::TFileDialog &dialog, const std::string &filter, const std::string &ext, std::string &path) {
    dialog.Filter = filter;
    dialog.DefaultExt = ext;
    if (!dialog.Execute())
        return false;
    path = dialog.FileName;
    return true;
}

} // namespace

bool ChooseImageFile(std::string &path) {
    tvui::TSaveDialog dialog;
    return RunFileDialog(dialog, GetImageFilterNative(), "img", path);
}

bool ChooseExportFile(std::string &path) {
    tvui::TSaveDialog dialog;
    return RunFileDialog(dialog, "JSON|*.json", "json", path);
}

bool ChooseImportFile(std::string &path) {
    tvui::TOpenDialog dialog;
    return RunFileDialog(dialog, "JSON|*.json", "json", path);
}

} // namespace mgr
