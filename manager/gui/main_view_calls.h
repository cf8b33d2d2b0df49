// Where the main window opens its dialogs: each fills the dialog from the window's values and
// hands back what was chosen.
#pragma once

#include <cstdint>
#include <string>

namespace tvui {
class TForm;
class TImageList;
} // namespace tvui

namespace mgr {

class TUserVolume;

// The Add Disk dialog on disk; usedSize: the bytes a mounted disk holds (0 otherwise). True on OK.
bool RunDiskDialog(tvui::TForm *owner, TUserVolume &disk, bool isNew, uint64_t usedSize);
// The Mount Image dialog: the file, letter and hard-disk emulation chosen.
bool RunMountImageDialog(tvui::TForm *owner, std::string &path, char16_t &letter, bool &hddEmulation);
// The Mounted Images window, its rows drawn with the main window's images.
void RunMountedImagesDialog(tvui::TForm *owner, tvui::TImageList *images);
struct TSettingsChoice {
    bool LoadWithWindows = false;
    bool AllowUserAccess = false;
    bool AllowUserAccessEnabled = false;
    int32_t TrayIconStyle = 0;
};
bool RunSettingsDialog(tvui::TForm *owner, TSettingsChoice &choice);
// The Temporary Folder dialog: the backup of the user's temporary folders in and out.
bool RunTempFolderDialog(tvui::TForm *owner, std::string &tempBackup);
void RunAboutDialog(tvui::TForm *owner);
// The file dialogs: a native image to save to, a JSON file to export to or import from.
bool ChooseImageFile(std::string &path);
bool ChooseExportFile(std::string &path);
bool ChooseImportFile(std::string &path);

} // namespace mgr
