// What the tool asks of the system beside the library: file-system names of mounted
// letters, image files and the current folder. Win32 calls, kept in one file.
#pragma once

#include <cstddef>
#include <string>

#include "cli_output.h"
#include "nt/types.h"

// The tool's file-system code of the volume at X:\ (GetVolumeInformationW), 0 when it
// cannot be read; its volume name in UTF-8 goes to label (cut to size - 1 bytes).
int CliDetectFs(char letter, char *label, size_t size);

// Whether the 512 bytes at offset 4096 of the file form a plausible MBR.
bool CliHasDiskLayout(const std::u16string &path);

// Whether GetFileAttributesW knows the path, and whether it is a folder.
bool CliFileExists(const std::u16string &path);
bool CliIsFolder(const std::u16string &path);

// Waits while another process holds the file: up to 20 exclusive opens 250 ms apart while
// they fail with a sharing violation.
void CliWaitForFile(const std::u16string &path);

// The last failed save the engine recorded for the letter in its service key's "Options"
// ("LastFailedSave X:"); false when there is none or it cannot be read.
bool CliReadSaveFailure(char letter, CliSaveFailure &failure);

// Whether the machine has the engine's service "TvEngine" (OpenServiceW does not answer
// ERROR_SERVICE_DOES_NOT_EXIST).
bool CliEngineServiceExists();

// Whether the caller is an administrator (IsUserAnAdmin).
bool CliCallerIsAdministrator();

// The Win32 current folder; false when it cannot be read.
bool CliCurrentFolder(std::u16string &folder);

// The final path of an existing folder, every link resolved ("C:\\..." for a host folder,
// GetFinalPathNameByHandleW); false when it cannot be opened.
bool CliFinalFolderPath(const std::u16string &folder, std::u16string &final);
