// "save", "create-image" and "mount-image": volumes and image files.
#include <cerrno>
#include <cstdio>

#include "cli_errors.h"
#include "cli_paths.h"
#include "cli_system.h"
#include "cli_values.h"
#include "cli_workers.h"
#include "commands.h"
#include "protocol/image_problem.h"

namespace {

constexpr const char *kVhdRefused = "tvcmd: new virtual hard disks are written as VHDX; use a .vhdx name\n";

// Whether the name ends in the suffix (any case) with at least one character before it.
bool HasSuffix(const std::string &name, const char *suffix) {
    // The suffix must be given in lower case, because only the letters of the name are folded. For
    // "A.VHDX" and ".vhdx" the sizes are 6 and 5, so the comparison starts at index 1; the bare
    // name ".vhdx" is turned down by the size test.
    std::string_view tail(suffix);
    if (name.size() <= tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = name[name.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// The image file a volume is bound to, in Win32 form; empty when it has none.
std::u16string BoundImagePath(TvVolumeHandle handle) {
    PWSTR path = nullptr;
    if (!TvapiGetImageFilePath(handle, &path) || path == nullptr)
        return std::u16string();
    // The text is copied before the library's buffer is released, so the result owns its
    // characters and the buffer is freed on this one path where it was handed out.
    std::u16string bound(path);
    TvapiFree((PVOID *)&path);
    // The engine may report the NT form of the same path.
    if (bound.rfind(u"\\??\\", 0) == 0)
        bound.erase(0, 4);
    return bound;
}

// A save target the engine could not write, named with what is wrong with it: a folder where
// the file should be, or a folder that is not there.
void TellRefusedTarget(CliRun &run, int code, const std::string &word, const std::u16string &target) {
    // Both cases only add a hint on run.Err. The code itself stays with the caller, and CmdSave
    // still prints its general failure line after the hint.
    if (code == -EACCES && CliIsFolder(target)) {
        fprintf(run.Err, "tvcmd: %s is a folder; give --to the name of an image file\n", word.c_str());
        return;
    }
    // The folder test uses the converted path, which is split at a backslash, while the message
    // uses the word as it was typed, split at "/". So "img/a.bin" names "img", "a.bin" names ".",
    // and "/a.bin" leaves an empty parent that is printed as "/".
    size_t slash = target.rfind(u'\\');
    if (code == -ENOENT && slash != std::u16string::npos && !CliIsFolder(target.substr(0, slash))) {
        size_t wordSlash = word.rfind('/');
        std::string parent = wordSlash == std::string::npos ? std::string(".") : word.substr(0, wordSlash);
        fprintf(run.Err, "tvcmd: the folder of %s is not there (%s)\n", word.c_str(),
                parent.empty() ? "/" : parent.c_str());
    }
}

// Chooses between two saves: a target that differs from the bound image goes through
// TvapiSaveImageEx, while no target, or one that names the bound image itself, ends in
// TvapiSaveImage. Both ask for the file system to be flushed.
int CliSaveVolume(CliRun &run, const CliSaveRequest &request) {
    char letter = 0;
    TvVolumeHandle handle = 0;
    int code = CliFindVolume(run, request.Letter, letter, handle);
    if (code != 0)
        return code;
    std::u16string bound = BoundImagePath(handle);
    if (!request.Target.empty()) {
        std::u16string target;
        code = CliConvertPath(run, request.Target, target);
        if (code != 0)
            return code;
        // The suffix rules apply only inside this branch. A volume bound to a .vhd file can
        // therefore be given that same file as its target without being refused, since no new
        // virtual disk would be made.
        if (bound.empty() || !CliSamePath(bound, target)) {
            bool vhdx = HasSuffix(request.Target, ".vhdx");
            if (!vhdx && HasSuffix(request.Target, ".vhd")) {
                fputs(kVhdRefused, run.Err);
                return -EINVAL;
            }
            // The name alone decides the format: "a.vhdx" adds the flag for a new VHDX, and a name
            // with neither suffix is saved without it.
            ULONG flags = vhdx ? TV_SAVE_FLUSH_FILE_SYSTEM | TV_SAVE_NEW_VHDX : TV_SAVE_FLUSH_FILE_SYSTEM;
            if (TvapiSaveImageEx(handle, flags, target.c_str()))
                return 0;
            // The error is taken straight after the failed call, before TellRefusedTarget makes
            // folder checks of its own.
            code = CliErrorFromLastError();
            TellRefusedTarget(run, code, request.Target, target);
            if (code == CLI_E_NOT_SUPPORTED && vhdx)
                fputs("tvcmd: a Ardeno with hard disk emulation cannot be saved as a VHDX\n", run.Err);
            return code;
        }
    }
    // This is reached only without a target, because an empty bound path sends every given target
    // into the branch above. CmdSave relies on this code to suggest --to.
    if (bound.empty())
        return -ENOENT;
    return TvapiSaveImage(handle, TV_SAVE_FLUSH_FILE_SYSTEM) ? 0 : CliErrorFromLastError();
}

// The letter is checked first and linked last: CliFreeLetter connects and fills it in, and
// CliFinishCreation links the volume once the mount has been answered. A failure before the mount
// request leaves no volume to undo.
int CliMountImage(CliRun &run, const CliMountRequest &request, char &letter) {
    int code = CliFreeLetter(run, request.Letter, letter);
    if (code != 0)
        return code;
    std::u16string path;
    code = CliConvertPath(run, request.Path, path);
    if (code != 0)
        return code;
    CliWaitForFile(path);
    // An image that holds a whole disk is mounted with hard-disk emulation; any other is mounted
    // with no flags at all.
    ULONG flags = CliHasDiskLayout(path) ? CLI_HARD_DISK_FLAGS : 0;
    TvCreateResult result = {};
    BOOL8 sent = TvapiMountImage(path.c_str(), flags, &result);
    code = CliFinishCreation(run, sent, result, letter);
    // The engine mounts native images only; a virtual hard disk is loaded into memory.
    TvapiProbeResult probe = {};
    // The order of the tests matters: the file is probed only after a mount failed with this
    // problem, and probe.Kind is read only when the probe succeeded. The hint leaves the code
    // unchanged.
    if (code != 0 && result.Problem == TV_PROBLEM_NOT_NATIVE_IMAGE && TvapiProbeImage(path.c_str(), &probe) &&
        probe.Kind != TVAPI_IMAGE_NOT_VIRTUAL_DISK)
        fprintf(run.Err, "tvcmd: %s is a virtual hard disk, which mount-image does not take; use load\n",
                request.Path.c_str());
    return code;
}

// The caller must have connected already: unlike the save and mount workers, this one calls
// neither CliFindVolume nor CliFreeLetter, which connect by themselves. The refusals that need
// only the request come first, then those that need the converted path.
int CreateImageFile(CliRun &run, const CliCreateImageRequest &request) {
    if (!CliFsCreatable(request.FsCode))
        return CLI_E_UNSUPPORTED_FS;
    bool vhdx = HasSuffix(request.Path, ".vhdx");
    if (!vhdx && HasSuffix(request.Path, ".vhd")) {
        fputs(kVhdRefused, run.Err);
        return -EINVAL;
    }
    std::u16string path;
    int code = CliConvertPath(run, request.Path, path);
    if (code != 0)
        return code;
    // An existing file is reported here by name, before any creation request is sent.
    if (CliFileExists(path)) {
        fprintf(run.Err, "tvcmd: %s is already there; create-image makes only new files\n", request.Path.c_str());
        return -EEXIST;
    }
    // Only the .vhdx suffix selects a VHDX; every other name that got this far, such as
    // "disk.bin", makes a native image.
    UCHAR kind = vhdx ? TV_IMAGE_FILE_VHDX : TV_IMAGE_FILE_NATIVE;
    if (TvapiCreateImage(path.c_str(), 0, kind, request.Size, CliFsFormatCode(request.FsCode),
                         request.VolumeLabel.c_str()))
        return 0;
    return CliErrorFromLastError();
}

} // namespace

int CmdSave(CliRun &run, CliWords words) {
    CliSaveRequest request;
    if (!CliReadSave(run, words, request))
        return 1;
    int code = CliSaveVolume(run, request);
    // The missing image gets its own message only when no target was given. With a target, -ENOENT
    // concerns that path and takes the general message below.
    if (code == -ENOENT && request.Target.empty()) {
        fputs("tvcmd: no image is bound to this disk; use --to <PATH> to specify one\n", run.Err);
        return 1;
    }
    if (code != 0) {
        fprintf(run.Err, "tvcmd: save failed: %s\n", CliErrorText(code));
        return 1;
    }
    bool hasTarget = !request.Target.empty();
    // The letter is printed as the user typed it, giving "Saved [R] to a.vhdx" with a target and
    // "Saved [R]" without one.
    fprintf(run.Out, "Saved [%s]%s%s\n", request.Letter.c_str(), hasTarget ? " to " : "",
            hasTarget ? request.Target.c_str() : "");
    return 0;
}

int CmdCreateImage(CliRun &run, CliWords words) {
    CliCreateImageRequest request;
    if (!CliReadCreateImage(run, words, request))
        return 1;
    // The connection is made here because CreateImageFile does not make it; a failed connection
    // skips the worker and shares its error message.
    int code = CliConnect(run);
    if (code == 0)
        code = CreateImageFile(run, request);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: create-image failed: %s\n", CliErrorText(code));
        return 1;
    }
    fprintf(run.Out, "Created image %s\n", request.Path.c_str());
    return 0;
}

int CmdMountImage(CliRun &run, CliWords words) {
    CliMountRequest request;
    if (!CliReadMountImage(run, words, request))
        return 1;
    char letter = 0;
    int code = CliMountImage(run, request, letter);
    if (code != 0) {
        fprintf(run.Err, "tvcmd: mount-image failed: %s\n", CliErrorText(code));
        return 1;
    }
    CliPrintCreated(run, "Mounted", "at", request.Letter, letter);
    return 0;
}
