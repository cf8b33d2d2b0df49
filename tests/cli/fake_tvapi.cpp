/*
 * Answers engine and system calls out of one scripted state, which Fake() hands out. A test resets
 * that state, sets the outcomes it wants and adds volumes; the Tvapi functions then answer from
 * those settings and look up or change the volume list. Calls that ask for work also leave a line
 * of text in Calls, while plain queries such as TvapiGetVolumes leave none. A refusal goes through
 * Fail, which stores the code that TvapiGetErrorCode returns later. The Cli functions at the end
 * use the same state or give fixed answers.
 */
#include "fake_tvapi.h"

#include <cstdlib>
#include <cstring>

#include "cli_output.h"
#include "cli_paths.h"
#include "cli_system.h"

namespace {

// Held by pointer so that FakeReset can swap the whole state at once, and created here so that
// Fake() works before any reset.
FakeEngine *engine = new FakeEngine;

// A null path is spelled out so that the record tells it from an empty one: "path=(null)" against
// "path=".
std::string Utf8(PCWSTR text) {
    return text == nullptr ? std::string("(null)") : CliUtf16ToUtf8(text);
}

// Returns 0 so that a caller can store the code and report failure in one return statement.
BOOL8 Fail(ULONG error) {
    Fake().LastError = error;
    return 0;
}

// The pointer leads into the Volumes vector, so it holds only until a volume is added or removed.
FakeVolume *ByHandle(TvVolumeHandle handle) {
    for (FakeVolume &volume : Fake().Volumes)
        if (volume.Info.Handle == handle)
            return &volume;
    return nullptr;
}

// The match is exact: 'r' does not find a volume at 'R', and 0 finds the first volume that has no
// letter.
FakeVolume *ByLetter(char letter) {
    for (FakeVolume &volume : Fake().Volumes)
        if (volume.Info.DriveLetter == (WCHAR)letter)
            return &volume;
    return nullptr;
}

// The extra zeroed unit ends the string: two characters take three units, of which two are copied.
// The memory must come from calloc or its kin, because TvapiFree hands it to free.
PWSTR CopyString(const std::u16string &text) {
    auto *copy = (PWSTR)calloc(text.size() + 1, sizeof(WCHAR));
    memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    return copy;
}

} // namespace

FakeEngine &Fake() {
    return *engine;
}

// References taken from Fake() or FakeAddVolume before this call dangle after it.
void FakeReset() {
    delete engine;
    engine = new FakeEngine;
}

// The reference points to the last element of a vector, so use it before the next volume is added,
// which may move the elements. Letter 0 makes a volume without a letter, and its state then lacks
// TV_STATE_HAS_LETTERS.
FakeVolume &FakeAddVolume(TvVolumeHandle handle, char letter, ULONGLONG size, int fsCode) {
    FakeVolume volume;
    volume.Info.Handle = handle;
    volume.Info.DriveLetter = (WCHAR)letter;
    volume.Info.State = TV_STATE_MEMORY | TV_STATE_LISTED | (letter != 0 ? (ULONG)TV_STATE_HAS_LETTERS : 0u);
    volume.Info.Size = size;
    volume.FsCode = fsCode;
    Fake().Volumes.push_back(volume);
    return Fake().Volumes.back();
}

extern "C" {

// The call is recorded before the callback is checked, so a refused attempt shows in Calls too.
BOOL8 TvapiInitialize(TvapiNotifyCallback callback) {
    Fake().Calls.push_back("Initialize");
    if (callback == nullptr)
        return Fail(87);
    return Fake().InitFails ? Fail(Fake().InitError) : 1;
}

ULONG TvapiGetErrorCode(void) {
    return Fake().LastError;
}

// Clearing the caller's pointer makes a second call on it do nothing.
void TvapiFree(PVOID *p) {
    if (p != nullptr && *p != nullptr) {
        free(*p);
        *p = nullptr;
    }
}

// Only a to z change: 'r' (114) becomes 'R' (82), while a digit or an accented letter comes back
// as it was.
WCHAR TvapiLetterToUpper(WCHAR letter) {
    return letter >= u'a' && letter <= u'z' ? (WCHAR)(letter - 32) : letter;
}

BOOL8 TvapiIsLetterUsed(WCHAR letter) {
    return Fake().UsedLetters.count((char)letter) != 0 || ByLetter((char)letter) != nullptr;
}

BOOL8 TvapiCreateMemoryVolumeEx(ULONGLONG size, PCWSTR imagePath, ULONG mountFlags, ULONG numaNode, ULONG formatSpec,
                                ULONG formatOptions, PCSTR label, TvCreateResult *result) {
    Fake().Calls.push_back(CliFormat("CreateMemoryVolumeEx size=%llu path=%s flags=0x%x numa=%u spec=0x%x options=%u "
                                     "label=%s",
                                     (unsigned long long)size, Utf8(imagePath).c_str(), mountFlags, numaNode,
                                     formatSpec, formatOptions, label == nullptr ? "(null)" : label));
    // Two kinds of failure are scripted. With CreateSends off the call itself fails and the result
    // is left untouched; with it on the call returns 1, and a failure can still sit in the Status
    // or Problem of NextCreate.
    if (!Fake().CreateSends)
        return Fail(Fake().CreateError);
    *result = Fake().NextCreate;
    // Only a clean result adds a volume. It starts with letter 0, so ByLetter cannot find it by a
    // real letter until TvapiCreateLink gives it one.
    if (result->Status == 0 && result->Problem == 0)
        FakeAddVolume(result->Handle, 0, size, 0);
    return 1;
}

BOOL8 TvapiMountImage(PCWSTR path, ULONG mountFlags, TvCreateResult *result) {
    Fake().Calls.push_back(CliFormat("MountImage path=%s flags=0x%x", Utf8(path).c_str(), mountFlags));
    if (!Fake().CreateSends)
        return Fail(Fake().CreateError);
    *result = Fake().NextCreate;
    // The image path is set at once through the returned reference, before another add could move
    // the volume. Its size is 0, since the call carries none.
    if (result->Status == 0 && result->Problem == 0)
        FakeAddVolume(result->Handle, 0, 0, 0).ImagePath = path;
    return 1;
}

BOOL8 TvapiCreateLink(TvVolumeHandle handle, ULONG flags, WCHAR letter, UCHAR sessionLocal) {
    Fake().Calls.push_back(CliFormat("CreateLink handle=0x%llx flags=%u letter=%c local=%u", (unsigned long long)handle,
                                     flags, (char)letter, sessionLocal));
    if (!Fake().LinkOk)
        return Fail(Fake().LinkError);
    // An unknown handle changes nothing and still counts as success; LinkOk alone decides the
    // outcome.
    if (FakeVolume *volume = ByHandle(handle))
        volume->Info.DriveLetter = letter;
    return 1;
}

BOOL8 TvapiSetProperties(TvVolumeHandle handle, ULONG setMask, ULONG clearMask) {
    Fake().Calls.push_back(CliFormat("SetProperties handle=0x%llx set=0x%lx clear=0x%lx", (unsigned long long)handle,
                                     (unsigned long)setMask, (unsigned long)clearMask));
    return Fake().OwnsVolumes ? 1 : Fail(5);
}

BOOL8 TvapiUnmount(TvVolumeHandle handle, UCHAR force) {
    Fake().Calls.push_back(CliFormat("Unmount handle=0x%llx force=%u", (unsigned long long)handle, force));
    if (!Fake().UnmountOk)
        return Fail(Fake().UnmountError);
    // The scripted refusal above comes first, so 4312 for an unknown handle appears only while
    // UnmountOk is set. Erasing shifts the later volumes down, which is why the loop returns right
    // after it.
    auto &volumes = Fake().Volumes;
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (volumes[i].Info.Handle == handle) {
            volumes.erase(volumes.begin() + (long)i);
            return 1;
        }
    }
    return Fail(4312);
}

BOOL8 TvapiFindVolumeByLetter(WCHAR letter, TvVolumeHandle *handle) {
    FakeVolume *volume = ByLetter((char)letter);
    if (volume == nullptr)
        return Fail(4312);
    // A null handle is accepted, for a caller that only asks whether a volume has the letter.
    if (handle != nullptr)
        *handle = volume->Info.Handle;
    // The error code becomes 85 although the call succeeds, so a caller must look at the return
    // value first and read the code only after a failure.
    Fake().LastError = 85;
    return 1;
}

BOOL8 TvapiGetVolumes(ULONG *count, TvVolumeHandle **handles) {
    if (!Fake().GetVolumesOk)
        return Fail(6);
    // Each failing call uses up one growth: with ListGrowths at 2, two calls fail with 122 and the
    // third one lists the volumes.
    if (Fake().ListGrowths > 0) {
        --Fake().ListGrowths;
        return Fail(122);
    }
    *count = (ULONG)Fake().Volumes.size();
    *handles = (TvVolumeHandle *)calloc(*count + 1, sizeof(TvVolumeHandle));
    // The array has one entry to spare, so even an empty list asks calloc for memory. Handles in
    // GoneHandles are listed like the rest and fail only when they are queried.
    for (ULONG i = 0; i < *count; ++i)
        (*handles)[i] = Fake().Volumes[i].Info.Handle;
    return 1;
}

BOOL8 TvapiQueryVolumeInformation(TvVolumeHandle handle, TvapiVolumeInfo *info) {
    // Checked before the lookup, because the handle may still be in Volumes: this plays a volume
    // that went away between listing and query.
    if (Fake().GoneHandles.count(handle) != 0)
        return Fail(6);
    FakeVolume *volume = ByHandle(handle);
    if (volume == nullptr)
        return Fail(6);
    *info = volume->Info;
    Fake().LastError = 85;
    return 1;
}

BOOL8 TvapiGetImageFilePath(TvVolumeHandle handle, PWSTR *path) {
    if (Fake().GoneHandles.count(handle) != 0)
        return Fail(6);
    // A volume without an image is a success with a null path; only a gone or unknown handle
    // fails.
    FakeVolume *volume = ByHandle(handle);
    if (volume == nullptr)
        return Fail(6);
    *path = volume->ImagePath.empty() ? nullptr : CopyString(volume->ImagePath);
    return 1;
}

BOOL8 TvapiSaveImage(TvVolumeHandle handle, ULONG saveFlags) {
    Fake().Calls.push_back(CliFormat("SaveImage handle=0x%llx flags=%u", (unsigned long long)handle, saveFlags));
    // SaveGone wins over SaveOk, so one volume can vanish while the saves of others succeed.
    if (Fake().SaveGone.count(handle) != 0)
        return Fail(6);
    return Fake().SaveOk ? 1 : Fail(Fake().SaveError);
}

BOOL8 TvapiSaveImageEx(TvVolumeHandle handle, ULONG saveFlags, PCWSTR path) {
    Fake().Calls.push_back(CliFormat("SaveImageEx handle=0x%llx flags=%u path=%s", (unsigned long long)handle,
                                     saveFlags, Utf8(path).c_str()));
    return Fake().SaveOk ? 1 : Fail(Fake().SaveError);
}

BOOL8 TvapiProbeImage(PCWSTR path, TvapiProbeResult *result) {
    Fake().Calls.push_back(CliFormat("ProbeImage path=%s", Utf8(path).c_str()));
    *result = Fake().Probe;
    // The result has been filled by now, so a failed probe hands out the scripted Probe as well.
    return Fake().ProbeOk ? 1 : Fail(2);
}

BOOL8 TvapiCreateImage(PCWSTR path, UCHAR overwrite, UCHAR kind, ULONGLONG size, ULONG formatSpec, PCSTR label) {
    Fake().Calls.push_back(CliFormat("CreateImage path=%s overwrite=%u kind=%u size=%llu spec=0x%x label=%s",
                                     Utf8(path).c_str(), overwrite, kind, (unsigned long long)size, formatSpec,
                                     label == nullptr ? "(null)" : label));
    return Fake().CreateImageOk ? 1 : Fail(Fake().CreateImageError);
}

BOOL8 TvapiResizeVolume(TvVolumeHandle handle, ULONGLONG newSize, ULONGLONG *resultingSize) {
    Fake().Calls.push_back(
        CliFormat("ResizeVolume handle=0x%llx size=%llu", (unsigned long long)handle, (unsigned long long)newSize));
    if (!Fake().ResizeOk) {
        // With ResizeGrows set, the call reports failure but the volume keeps the new size, so a
        // later query shows the growth.
        if (FakeVolume *volume = Fake().ResizeGrows ? ByHandle(handle) : nullptr)
            volume->Info.Size = newSize;
        return Fail(Fake().ResizeError);
    }
    if (resultingSize != nullptr)
        *resultingSize = newSize;
    return 1;
}

BOOL8 TvapiGetSettings(ULONG *settings) {
    if (!Fake().SettingsOk)
        return Fail(Fake().SettingsError);
    *settings = Fake().Settings;
    return 1;
}

BOOL8 TvapiSetSettings(const ULONG *settings) {
    Fake().Calls.push_back(CliFormat("SetSettings %u", *settings));
    // SettingsOk governs reading and writing alike. A refused write is in Calls but leaves
    // Settings as it was.
    if (!Fake().SettingsOk)
        return Fail(Fake().SettingsError);
    Fake().Settings = *settings;
    return 1;
}

} // extern "C"

// The label is emptied first, so the caller gets a valid string even when no volume has the
// letter. A longer label is cut to size - 1 characters.
int CliDetectFs(char letter, char *label, size_t size) {
    if (label != nullptr && size != 0)
        label[0] = 0;
    FakeVolume *volume = ByLetter(letter);
    if (volume == nullptr)
        return 0;
    if (label != nullptr && size != 0)
        snprintf(label, size, "%s", volume->Label.c_str());
    return volume->FsCode;
}

bool CliHasDiskLayout(const std::u16string &path) {
    return Fake().DiskLayoutFiles.count(path) != 0;
}

bool CliFileExists(const std::u16string &path) {
    return Fake().Files.count(path) != 0;
}

bool CliIsFolder(const std::u16string &) {
    return false; // the fake knows files only
}

// Returns at once; the line in Calls is the only trace that a wait was asked for.
void CliWaitForFile(const std::u16string &path) {
    Fake().Calls.push_back(CliFormat("WaitForFile %s", CliUtf16ToUtf8(path).c_str()));
}

// No engine registry here: the status line of a recorded failure is tested end to end.
bool CliReadSaveFailure(char, CliSaveFailure &) {
    return false;
}

bool CliCallerIsAdministrator() {
    return Fake().Administrator;
}

// Reports success even when CurrentFolder is empty, so a test can pass an empty folder on to the
// path code.
bool CliCurrentFolder(std::u16string &folder) {
    folder = Fake().CurrentFolder;
    return true;
}

// Links are not followed here: ".." is resolved by name (the resolver is tested on its own).
bool CliFinalFolderPath(const std::u16string &, std::u16string &) {
    return false;
}

bool CliEngineServiceExists() {
    return true;
}
