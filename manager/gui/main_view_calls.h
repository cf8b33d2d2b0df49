// The places where the main window hands over to the message box, the wait card and the
// dialogs. Until a dialog is built, its call says so with an error; the message boxes write
// their text to the standard error and answer the cautious choice; the wait card runs its job on
// a worker thread while the main loop keeps turning, and raises the job's exception again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace mgr {

class TUserVolume;

void ShowErrorBox(const std::string &text, const std::string &detail = {});
void ShowWarningBox(const std::string &text);
void ShowInformationBox(const std::string &text);
void ShowSuccessBox(const std::string &text);
// A question with two buttons; true for the first.
bool AskChoice(const std::string &question, const std::string &first, const std::string &second, bool warning);
// "Your changes have been saved and will take effect after the application is restarted. Do
// you want to restart now?"
bool AskRestartNow();
// The application's exception handler.
void ShowExceptionBox(std::exception_ptr error);

// Runs job on a worker thread behind a card with the text; the main loop keeps running meanwhile
// (engine events are dispatched). The job's exception is raised again here.
void RunWaitCard(const std::string &text, const std::function<void()> &job);
bool WaitCardShowing();

// The dialogs. Each answers whether OK was chosen.
// The Add Disk dialog on disk; usedSize: the bytes a mounted disk holds (0 otherwise).
bool RunDiskDialog(TUserVolume &disk, bool isNew, uint64_t usedSize);
// The Resize dialog: the new size in newSize.
bool RunResizeDialog(const std::string &caption, uint64_t size, int fileSystem, uint64_t &newSize);
// The Create Image dialog: the created file in path.
bool RunCreateImageDialog(std::string &path);
// The Mount Image dialog: the file, letter and hard-disk emulation chosen.
bool RunMountImageDialog(std::string &path, char16_t &letter, bool &hddEmulation);
void RunMountedImagesDialog();
struct TSettingsChoice {
    bool LoadWithWindows = false;
    bool AllowUserAccess = false;
    bool AllowUserAccessEnabled = false;
    int32_t TrayIconStyle = 0;
};
bool RunSettingsDialog(TSettingsChoice &choice);
// The Temporary Folder dialog: the backup of the user's temporary folder in and out.
bool RunTempFolderDialog(std::string &tempBackup);
void RunAboutDialog();
// A save-file dialog for a native image; true with the chosen name.
bool ChooseImageFile(std::string &path);
// The export and import file dialogs.
bool ChooseExportFile(std::string &path);
bool ChooseImportFile(std::string &path);

} // namespace mgr
