// "resize" and "resize-image": grow an NTFS volume.
#include <cerrno>
#include <cstdio>

#include <winerror.h>

#include "cli_errors.h"
#include "cli_system.h"
#include "cli_values.h"
#include "cli_workers.h"
#include "commands.h"

namespace {

// Whether the volume's image is a VHD or VHDX.
bool CliImageIsVirtualDisk(TvVolumeHandle handle) {
    PWSTR path = nullptr;
    if (!TvapiGetImageFilePath(handle, &path) || path == nullptr)
        return false;
    bool virtualDisk = false;
    TvapiProbeResult probe = {};
    if (path[0] != 0 && TvapiProbeImage(path, &probe) && probe.Kind != TVAPI_IMAGE_NOT_VIRTUAL_DISK)
        virtualDisk = true;
    TvapiFree((PVOID *)&path);
    return virtualDisk;
}

int CliResizeVolume(CliRun &run, const CliResizeRequest &request) {
    char letter = 0;
    TvVolumeHandle handle = 0;
    int code = CliFindVolume(run, request.Letter, letter, handle);
    if (code != 0)
        return code;
    if (CliDetectFs(letter, nullptr, 0) != CLI_FS_NTFS)
        return CLI_E_UNSUPPORTED_FS;
    TvapiVolumeInfo info = {};
    if (!TvapiQueryVolumeInformation(handle, &info))
        return CliErrorFromLastError();
    // The current size grows nothing but a file system left smaller than its disk.
    if (info.Size > request.Size)
        return -ERANGE;
    ULONGLONG resulting = 0;
    if (TvapiResizeVolume(handle, request.Size, &resulting))
        return 0;
    // The engine locks the file system before it grows the disk: a file open on it leaves both.
    if (TvapiGetErrorCode() == ERROR_BUSY) {
        fprintf(run.Err, "tvcmd: a file is open on %c:; close it and resize again (nothing was changed)\n", letter);
        return CLI_E_FILE_OPEN;
    }
    code = CliErrorFromLastError();
    // The engine grows the store first and then the file system; the second can fail alone.
    TvapiVolumeInfo after = {};
    if (TvapiQueryVolumeInformation(handle, &after) && after.Size > info.Size) {
        fprintf(run.Err, "tvcmd: the disk was grown to %s, but its file system could not be extended\n",
                CliFormatSize(after.Size).c_str());
        return code;
    }
    if ((code == CLI_E_NOT_SUPPORTED || code == -EFBIG) && CliImageIsVirtualDisk(handle)) {
        fputs(code == CLI_E_NOT_SUPPORTED
                  ? "tvcmd: this image cannot be grown in place; save the disk as a new .vhdx and use that\n"
                  : "tvcmd: the image cannot hold a disk of this size\n",
              run.Err);
    }
    return code;
}

int CmdResize(CliRun &run, CliWords words, const char *command, const char *verb) {
    CliResizeRequest request;
    if (!CliReadResize(run, words, command, request))
        return 1;
    int code = CliResizeVolume(run, request);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: %s failed: %s\n", command, CliErrorText(code));
        return 1;
    }
    fprintf(run.Out, "%s [%s] to %s\n", verb, request.Letter.c_str(), CliFormatSize(request.Size).c_str());
    return 0;
}

} // namespace

int CmdResizeVolume(CliRun &run, CliWords words) {
    return CmdResize(run, words, "resize", "Resized");
}

int CmdResizeImage(CliRun &run, CliWords words) {
    return CmdResize(run, words, "resize-image", "Resized image");
}
