// "get-settings" and "set-settings": the engine's access setting. The value is 0 when only
// administrators may change volumes.
#include <cerrno>
#include <cstdio>

#include "cli_errors.h"
#include "cli_workers.h"
#include "commands.h"

int CmdGetSettings(CliRun &run, CliWords words) {
    if (int code = CliConnect(run); code != 0) {
        fprintf(run.Err, "tvcmd: get-settings failed: %s\n", CliErrorText(code));
        return 1;
    }
    ULONG settings = 0;
    if (!TvapiGetSettings(&settings)) {
        fprintf(run.Err, "tvcmd: get-settings failed: %s\n", CliErrorText(CliErrorFromLastError()));
        return 1;
    }
    // Only zero reads as "yes"; any other value, whichever bits it has, reads as "no".
    fprintf(run.Out, "admin_only: %s\n", settings == 0 ? "yes" : "no");
    return 0;
}

int CmdSetSettings(CliRun &run, CliWords words) {
    bool adminOnly = false;
    // The words are checked before connecting, so a wrong argument is refused without the engine.
    if (!CliReadSetSettings(run, words, adminOnly))
        return 1;
    if (int code = CliConnect(run); code != 0) {
        fprintf(run.Err, "tvcmd: set-settings failed: %s\n", CliErrorText(code));
        return 1;
    }
    // The option is the inverse of the flag: "yes" sends 0 and "no" sends TV_SETTING_USER_ACCESS.
    // The current value is not read first, so this is the whole new setting.
    ULONG settings = adminOnly ? 0 : TV_SETTING_USER_ACCESS;
    if (!TvapiSetSettings(&settings)) {
        fprintf(run.Err, "tvcmd: set-settings failed: %s\n", CliErrorText(CliErrorFromLastError()));
        return 1;
    }
    fprintf(run.Out, "admin_only set to %s\n", adminOnly ? "yes" : "no");
    return 0;
}
