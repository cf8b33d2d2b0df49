/*
 * Holds the steps that commands share between reading their words and printing their results:
 * connecting to the engine, finding a volume or a free letter, converting a path, and completing a
 * new volume. Each step that can fail returns 0 to go on or a nonzero code to end with. For a new
 * volume, CliFreeLetter comes before the create request and CliFinishCreation after it, which
 * checks the result and then links the letter. A volume that cannot be completed is unmounted
 * again, so a failed command does not leave one behind without a letter. The connection state
 * lives in run.Initialised.
 */
#include "cli_workers.h"

#include <cerrno>
#include <cstdio>

#include <winerror.h>

#include "cli_create_result.h"
#include "cli_errors.h"
#include "cli_output.h"
#include "cli_paths.h"
#include "cli_system.h"
#include "cli_values.h"

// Passed to TvapiInitialize, which takes a callback; the tool acts on no events.
ULONG TVAPI_CALL CliIgnoreNotification(TvVolumeHandle handle, ULONG event) {
    return 0;
}

// May be called before any engine work: once connected it returns at once. A failure is not
// remembered, so another call tries again.
int CliConnect(CliRun &run) {
    if (run.Initialised)
        return 0;
    if (!TvapiInitialize(CliIgnoreNotification)) {
        // Read before anything else is called, as a later call could replace it.
        ULONG error = TvapiGetErrorCode();
        fprintf(run.Err, "tvcmd: cannot initialise tvapi (err %lu)\n", (unsigned long)error);
        // A machine that answers without the engine's device: its service did not start.
        std::string reason;
        // The conditions run left to right, so the machine is asked only after
        // ERROR_FILE_NOT_FOUND and only when a callback is set. Any other case ends as a plain I/O
        // error, with the line above as its only message.
        if (error != ERROR_FILE_NOT_FOUND || run.MachineServes == nullptr || !run.MachineServes(reason))
            return -EIO;
        // The reason the engine gave comes first; the service is looked up only when there is
        // none, to tell not started from not installed.
        if (reason.empty())
            reason = CliEngineServiceExists() ? "the machine has not started its service TvEngine"
                                              : "it is not installed (the machine has no service TvEngine; a "
                                                "machine installs it at boot from the tvport.inf beside it)";
        fprintf(run.Err,
                "tvcmd: the engine is not running: %s; mend that (scripts/build builds the engine beside "
                "tellvane-host), then stop the machine (tellvane-host --stop): the next command starts it again\n",
                reason.c_str());
        return CLI_E_ENGINE_NOT_RUNNING;
    }
    run.Initialised = true;
    return 0;
}

int CliConvertPath(CliRun &run, const std::string &word, std::u16string &path) {
    std::u16string folder;
    // Not yet an error, since CliToWindowsPath reports CLI_PATH_NO_FOLDER itself. The clear
    // matters because a failed CliCurrentFolder can leave a buffer of zeros in folder.
    if (!CliCurrentFolder(folder))
        folder.clear();
    // Passed by address, so this local has to outlive the call below.
    const CliFolderResolver resolve = CliFinalFolderPath;
    switch (CliToWindowsPath(word, folder, path, &resolve)) {
    case CLI_PATH_OK:
        return 0;
    case CLI_PATH_BAD_UTF8:
        fprintf(run.Err, "tvcmd: the path is not valid UTF-8\n");
        break;
    case CLI_PATH_TOO_LONG:
        fprintf(run.Err, "tvcmd: the path is too long (at most %zu characters)\n", CLI_MAX_PATH_CHARS);
        break;
    case CLI_PATH_BACKSLASH:
        fprintf(run.Err, "tvcmd: a Linux path cannot hold a backslash: %s\n", word.c_str());
        break;
    case CLI_PATH_NO_FOLDER:
        fprintf(run.Err, "tvcmd: the current folder cannot be read\n");
        break;
    }
    // Every conversion failure shares this code; only the printed message tells them apart.
    return -EINVAL;
}

int CliCheckCreateResult(CliRun &run, const TvCreateResult &result) {
    // Both fields must be 0: a result can carry a problem even when its status is 0.
    if (result.Status == 0 && result.Problem == 0)
        return 0;
    // A failed result may still hold a volume. It is removed here, because the caller gets only a
    // code and would not know to do so.
    if (result.Handle != 0)
        TvapiUnmount(result.Handle, 1);
    CliRefusal refusal = CliCreateRefusal(result);
    if (refusal.Message != nullptr)
        fputs(refusal.Message, run.Err);
    return refusal.Code;
}

namespace {

// A letter's drive the machine could not mount, as it refuses the letter; null for any other
// refusal.
const char *DriveFailure(ULONG error) {
    // Each text is placed by CliLinkNewVolume between "could not be mounted at X:\:" and "; the
    // disk was removed", so it must read on from the one and into the other.
    if (error == ERROR_PRIVILEGE_NOT_HELD)
        return "exFAT drives need a machine run by root (stop this machine and start tellvane-host as "
               "root), or choose --fs ntfs or a FAT file system";
    if (error == ERROR_DIR_NOT_EMPTY)
        return "its folder holds files of its own, which the drive would hide (host.log in the state folder "
               "names them); move them away and create the disk again";
    if (error == ERROR_UNRECOGNIZED_VOLUME)
        return "its file-system driver did not mount it; host.log in the state folder says why (an "
               "ordinary user's NTFS drives need user_allow_other in /etc/fuse.conf)";
    return nullptr;
}

// Gives the same message and code whether the letter was taken before the volume was made
// (CliFreeLetter) or only found so when linking it (CliLinkNewVolume).
int LetterTaken(CliRun &run, char letter) {
    fprintf(run.Err, "tvcmd: drive letter %c: is already in use\n", letter);
    return -EEXIST;
}

} // namespace

// The letter was found free before the volume was made: it is not checked again. One taken
// since is refused by the engine ("already exists").
int CliLinkNewVolume(CliRun &run, TvVolumeHandle handle, char letter) {
    if (TvapiCreateLink(handle, TVAPI_LINK_TAKE_USED_LETTER, (WCHAR)letter, 0))
        return 0;
    // Must come before TvapiUnmount, which could overwrite the error that explains the failed
    // link.
    ULONG error = TvapiGetErrorCode();
    TvapiUnmount(handle, 1);
    if (const char *cause = DriveFailure(error)) {
        fprintf(run.Err, "tvcmd: %c: could not be mounted at %c:\\: %s; the disk was removed\n", letter, letter, cause);
        return CLI_E_DRIVE_NOT_MOUNTED;
    }
    int code = CliErrorFromWin32(error);
    return code == -EEXIST ? LetterTaken(run, letter) : code;
}

// Connects first, since the lookup needs the engine; an engine that is down is therefore reported
// before a wrong letter. letter is already set when no disk is found there.
int CliFindVolume(CliRun &run, const std::string &word, char &letter, TvVolumeHandle &handle) {
    int code = CliConnect(run);
    if (code != 0)
        return code;
    letter = CliLetterOf(word);
    if (letter == 0)
        return -EINVAL;
    if (!TvapiFindVolumeByLetter((WCHAR)letter, &handle)) {
        fprintf(run.Err, "tvcmd: there is no disk at %c:\n", letter);
        return -ENODEV;
    }
    return 0;
}

int CliFreeLetter(CliRun &run, const std::string &word, char &letter) {
    int code = CliConnect(run);
    if (code != 0)
        return code;
    letter = CliLetterOf(word);
    if (letter == 0) {
        fprintf(run.Err, "tvcmd: --label or --letter must be A-Z\n");
        return -EINVAL;
    }
    // This is a check and not a reservation: another program can still take the letter before
    // CliLinkNewVolume runs.
    if (TvapiIsLetterUsed((WCHAR)letter))
        return LetterTaken(run, letter);
    return 0;
}

int CliFinishCreation(CliRun &run, BOOL8 sent, const TvCreateResult &result, char letter) {
    // When the request was not sent, result is not looked at and the last error is used instead,
    // so nothing that could change that error may run between the create call and this one.
    if (!sent)
        return CliErrorFromLastError();
    int code = CliCheckCreateResult(run, result);
    if (code != 0)
        return code;
    return CliLinkNewVolume(run, result.Handle, letter);
}

// The brackets show the word as the user typed it, while the device and the mount point are built
// from the normalised letter.
void CliPrintCreated(CliRun &run, const char *verb, const char *where, const std::string &word, char letter) {
    fprintf(run.Out, "%s [%s]: %s %s %s\n", verb, word.c_str(), CliDeviceString(letter).c_str(), where,
            CliMountPointString(letter).c_str());
}
