// "destroy" and "unmount-image": unmount the volume at a letter.
#include <cerrno>
#include <cstdio>

#include <winerror.h>

#include "cli_errors.h"
#include "cli_system.h"
#include "cli_values.h"
#include "cli_workers.h"
#include "commands.h"

namespace {

// The code of a failed unmount. The engine refuses a volume whose file system is still in
// use with the access error its lock attempt met; the same error comes from its access rule
// when only administrators may change disks. Only the first is "busy".
int UnmountFailure(CliRun &run, bool forced) {
    ULONG error = TvapiGetErrorCode();
    if (error != ERROR_ACCESS_DENIED)
        return CliErrorFromWin32(error);
    ULONG settings = 0;
    bool known = TvapiGetSettings(&settings) != 0;
    if (known && settings == 0 && !CliCallerIsAdministrator()) {
        fputs("tvcmd: only administrators may change disks (admin_only: yes)\n", run.Err);
        return -EACCES;
    }
    return forced ? -EACCES : -EBUSY;
}

int RemoveVolume(CliRun &run, const CliRemoveRequest &request) {
    char letter = 0;
    TvVolumeHandle handle = 0;
    int code = CliFindVolume(run, request.Letter, letter, handle);
    if (code != 0)
        return code;
    if (!TvapiUnmount(handle, request.Force ? 1 : 0))
        return UnmountFailure(run, request.Force);
    return 0;
}

int CmdRemove(CliRun &run, CliWords words, const char *command, const char *done) {
    CliRemoveRequest request;
    if (!CliReadRemove(run, words, command, request))
        return 1;
    int code = RemoveVolume(run, request);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: %s failed: %s\n", command, CliErrorText(code));
        return 1;
    }
    fprintf(run.Out, "%s [%s]\n", done, request.Letter.c_str());
    return 0;
}

} // namespace

int CmdDestroy(CliRun &run, CliWords words) {
    return CmdRemove(run, words, "destroy", "Removed");
}

int CmdUnmountImage(CliRun &run, CliWords words) {
    return CmdRemove(run, words, "unmount-image", "Unmounted");
}
