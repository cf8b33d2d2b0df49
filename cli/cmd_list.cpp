// "list", "status" and "save-all": reading the volumes the engine lists.
#include <cerrno>
#include <cstdio>

#include <winerror.h>

#include "cli_errors.h"
#include "cli_output.h"
#include "cli_paths.h"
#include "cli_system.h"
#include "cli_values.h"
#include "cli_workers.h"
#include "commands.h"

namespace {

constexpr ULONG kMaxListed = 32;

// The image a volume is bound to, in UTF-8; empty when it has none.
std::string ImagePathOf(TvVolumeHandle handle) {
    PWSTR path = nullptr;
    if (!TvapiGetImageFilePath(handle, &path) || path == nullptr)
        return std::string();
    std::u16string_view text(path);
    std::string utf8 = CliUtf16ToUtf8(text);
    TvapiFree((PVOID *)&path);
    return utf8;
}

// Reads of a list that keeps growing between the library's size call and its data call.
constexpr int kListReads = 8;

// The engine's handles; false with the library's last error when it cannot list them. A
// list that grew under the read (ERROR_INSUFFICIENT_BUFFER) is read again.
bool GetVolumes(ULONG &count, TvVolumeHandle *&handles) {
    for (int read = 0; read < kListReads; ++read) {
        count = 0;
        handles = nullptr;
        if (TvapiGetVolumes(&count, &handles))
            return true;
        if (TvapiGetErrorCode() != ERROR_INSUFFICIENT_BUFFER)
            return false;
    }
    return false;
}

// A save of "save-all" that failed, named by the disk's letter and the image it was bound to.
void TellFailedSave(CliRun &run, TvVolumeHandle handle, std::string image, int code) {
    // The engine may report the NT form of the path.
    if (image.rfind("\\??\\", 0) == 0)
        image.erase(0, 4);
    TvapiVolumeInfo info = {};
    char letter = TvapiQueryVolumeInformation(handle, &info) ? CliVolumeLetter(info) : 0;
    std::string disk = letter != 0 ? CliDeviceString(letter) : std::string("a disk without a drive letter");
    fprintf(run.Err, "tvcmd: %s could not be saved to %s: %s\n", disk.c_str(), image.c_str(), CliErrorText(code));
}

int QueryStatus(CliRun &run, const std::string &word, char &letter, TvapiVolumeInfo &info, int &fsCode) {
    TvVolumeHandle handle = 0;
    int code = CliFindVolume(run, word, letter, handle);
    if (code != 0)
        return code;
    if (!TvapiQueryVolumeInformation(handle, &info))
        return CliErrorFromLastError();
    fsCode = CliDetectFs(letter, nullptr, 0);
    return 0;
}

} // namespace

int CmdList(CliRun &run, CliWords words) {
    if (int code = CliConnect(run); code != 0) {
        fprintf(run.Err, "tvcmd: list failed: %s\n", CliErrorText(code));
        return 1;
    }
    ULONG count;
    TvVolumeHandle *handles;
    if (!GetVolumes(count, handles)) {
        fprintf(run.Err, "tvcmd: list failed: %s\n", CliErrorText(CliErrorFromLastError()));
        return 1;
    }
    std::string text;
    for (ULONG i = 0; i < count && i < kMaxListed; ++i) {
        TvapiVolumeInfo info = {};
        // A volume that went away since the listing is left out.
        if (!TvapiQueryVolumeInformation(handles[i], &info))
            continue;
        int fsCode = CLI_FS_RAW;
        char label[64] = "";
        char letter = CliVolumeLetter(info);
        if (letter != 0)
            fsCode = CliDetectFs(letter, label, sizeof label);
        text += CliFormatListLine(CliMakeListRow(info, fsCode, label, ImagePathOf(handles[i])));
    }
    TvapiFree((PVOID *)&handles);
    // Also when every listed volume went before its query.
    if (text.empty()) {
        fputs("No disks.\n", run.Out);
        return 0;
    }
    fputs((CliFormatListHeader() + text).c_str(), run.Out);
    return 0;
}

int CmdStatus(CliRun &run, CliWords words) {
    std::string word;
    if (!CliReadStatus(run, words, word))
        return 1;
    char letter = 0;
    TvapiVolumeInfo info = {};
    int fsCode = CLI_FS_RAW;
    int code = QueryStatus(run, word, letter, info, fsCode);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: status failed: %s\n", CliErrorText(code));
        return 1;
    }
    CliSaveFailure failure;
    bool failed = CliReadSaveFailure(letter, failure);
    fputs(CliFormatStatus(letter, info, fsCode, failed ? &failure : nullptr).c_str(), run.Out);
    return 0;
}

int CmdSaveAll(CliRun &run, CliWords words) {
    if (int code = CliConnect(run); code != 0) {
        fprintf(run.Err, "tvcmd: save-all failed: %s\n", CliErrorText(code));
        return 1;
    }
    ULONG count;
    TvVolumeHandle *handles;
    if (!GetVolumes(count, handles)) {
        fprintf(run.Err, "tvcmd: save-all failed: %s\n", CliErrorText(CliErrorFromLastError()));
        return 1;
    }
    int failures = 0;
    for (ULONG i = 0; i < count; ++i) {
        std::string image = ImagePathOf(handles[i]);
        if (image.empty())
            continue;
        if (TvapiSaveImage(handles[i], TV_SAVE_FLUSH_FILE_SYSTEM))
            continue;
        // A volume that went since the listing has nothing left to save.
        ULONG error = TvapiGetErrorCode();
        if (error == ERROR_INVALID_HANDLE)
            continue;
        TellFailedSave(run, handles[i], image, CliErrorFromWin32(error));
        ++failures;
    }
    TvapiFree((PVOID *)&handles);
    if (failures != 0) {
        fprintf(run.Err, "tvcmd: save-all completed with %d failure(s)\n", failures);
        return 1;
    }
    fputs("Save-all completed.\n", run.Out);
    return 0;
}
