/*
 * Validates a control request against a table of ordered steps before its handler may run.
 * TvCheckRequest turns away unknown codes, applies the access gate, then fetches the code's table
 * through TvRequestChecks and hands its steps one by one to Passes. Steps build on earlier ones:
 * sizes and the buffer come before any read of the record, the layout before its variable parts,
 * and Handle before the questions about the volume it references. Most failures end the request at
 * once, while soft ones are noted for TvCreateResult and the walk goes on. Size-query output and
 * fixed transfer lengths are settled by two separate functions.
 */
#include "protocol/request_checks.h"

#include <cstring>

#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/image_problem.h"

namespace {

constexpr NTSTATUS IBS = STATUS_INVALID_BUFFER_SIZE;
constexpr NTSTATUS BTS = STATUS_BUFFER_TOO_SMALL;
constexpr NTSTATUS IUB = STATUS_INVALID_USER_BUFFER;
constexpr NTSTATUS IP = STATUS_INVALID_PARAMETER;
constexpr NTSTATUS PSB = STATUS_OBJECT_PATH_SYNTAX_BAD;
constexpr NTSTATUS IH = STATUS_INVALID_HANDLE;
constexpr NTSTATUS IDS = STATUS_INVALID_DEVICE_STATE;
constexpr NTSTATUS AD = STATUS_ACCESS_DENIED;

using K = TvCheck;

// The byte counts in these tables are literals that must follow the record sizes in records.h: 18
// is sizeof(TvCreateImageFileRequest), and nothing here ties the two together at compile time.
constexpr TvCheckStep kCreateImageFile[] = {
    {K::InputAtLeast, 18, IBS},     {K::OutputExactly, 4, BTS},   {K::Buffer, 0, IP},
    {K::CreateImageLayout, 0, IBS}, {K::CreateImagePath, 0, PSB},
};
// The minimum of 8 is the 6-byte head plus the two zero bytes that end the request. The path step
// is soft, so a path that is too short still lets the request succeed and is reported in the
// 16-byte result.
constexpr TvCheckStep kMountImage[] = {
    {K::OutputExactly, 16, IBS},
    {K::InputAtLeast, 8, IBS},
    {K::Buffer, 0, IP},
    {K::MountImageLayout, 0, IP},
    {K::MountFlagMemoryClear, 0, IP},
    {K::MountImagePath, 0, PSB, TV_PROBLEM_PATH_OR_FILE},
};
// 30 is the 28-byte head plus the two closing zero bytes. The two soft steps stand last, so a
// malformed record fails the request itself before anything is reported in the result.
constexpr TvCheckStep kCreateMemoryVolume[] = {
    {K::OutputExactly, 16, IBS},
    {K::InputAtLeast, 30, IBS},
    {K::Buffer, 0, IP},
    {K::MemoryVolumeLayout, 0, IUB},
    {K::MountFlagMemorySet, 0, IP},
    {K::MemoryVolumePath, 0, PSB, TV_PROBLEM_PATH_OR_FILE},
    {K::MemoryVolumeSize, 0, IP, TV_PROBLEM_EARLY},
};
constexpr TvCheckStep kUnmount[] = {
    {K::InputExactly, 9, IBS},
    {K::Buffer, 0, IUB},
    {K::Handle, 0, IH},
    {K::VolumeOwner, 0, AD},
};
constexpr TvCheckStep kSaveImage[] = {
    {K::InputAtLeast, 16, IBS}, {K::Buffer, 0, IUB}, {K::SaveImageLayout, 0, IBS},
    {K::SaveImagePath, 0, PSB}, {K::Handle, 0, IH},  {K::VolumeOwner, 0, AD},
};
// There is no output step because the reply's length depends on the name; TvCheckSizeQueryOutput
// holds the rule for such replies.
constexpr TvCheckStep kGetDeviceName[] = {
    {K::InputExactly, 8, IBS},
    {K::Buffer, 0, IUB},
    {K::Handle, 0, IH},
    {K::VolumeDeviceName, 0, IDS},
};
// The final step's status of 0 is not used: ThreadReference replaces it with the status of the
// lookup.
constexpr TvCheckStep kRegisterClient[] = {
    {K::InputExactly, 16, IBS},
    {K::Buffer, 0, IUB},
    {K::ThreadNotZero, 0, IP},
    {K::ThreadReference, 0, 0},
};
constexpr TvCheckStep kQueryVolume[] = {
    {K::InputExactly, 8, IBS}, {K::OutputExactly, 144, BTS}, {K::Buffer, 0, IUB},
    {K::Handle, 0, IH},        {K::VolumeBackend, 0, IDS},
};
constexpr TvCheckStep kSetLink[] = {
    {K::InputExactly, 80, IBS},  {K::Buffer, 0, IUB},
    {K::LinkLetterCount, 0, IP}, {K::Handle, offsetof(TvLinkRequest, Handle), IH},
    {K::VolumeOwner, 0, AD},
};
// VolumeBackend fails here with another status than in kQueryVolume, which is why the status
// belongs to the step and not to the kind of check.
constexpr TvCheckStep kGetImagePath[] = {
    {K::InputExactly, 8, IBS},       {K::Buffer, 0, IUB}, {K::Handle, 0, IH}, {K::VolumeBackend, 0, IP},
    {K::VolumeImageOrStore, 0, IDS},
};
// Shared by the codes whose input is 16 bytes with the handle at offset 0, TvSetPropertiesRequest
// and TvFlushStateRequest. A change to either record's size or handle position needs a table of
// its own.
constexpr TvCheckStep kHandleRecord16[] = {
    {K::InputExactly, 16, IBS},
    {K::Buffer, 0, IUB},
    {K::Handle, 0, IH},
    {K::VolumeOwner, 0, AD},
};
// AutoVolumeLayout must stay ahead of AutoVolumeFolders, which walks memory using lengths taken
// from the record and relies on their sum matching the input.
constexpr TvCheckStep kAddAutoVolume[] = {
    {K::InputAtLeast, 95, IBS},
    {K::Buffer, 0, IUB},
    {K::AutoVolumeLayout, 0, IBS},
    {K::AutoVolumeLetterCount, 0, IP},
    {K::AutoVolumeFolders, 0, IBS},
    {K::AutoVolumeSize, 0, IP},
    {K::AutoVolumeOwner, offsetof(TvAutoVolumeRecord, DriveLetter), AD},
};
constexpr TvCheckStep kDeleteAutoVolume[] = {
    {K::InputExactly, 2, IBS}, {K::Buffer, 0, IUB}, {K::AutoVolumeOwner, 0, AD}};
constexpr TvCheckStep kFormatVolume[] = {
    {K::InputAtLeast, 22, IBS}, {K::Buffer, 0, IUB},
    {K::FormatLayout, 0, IBS},  {K::Handle, offsetof(TvFormatVolumeRequest, Handle), IH},
    {K::VolumeOwner, 0, AD},    {K::FormatFileSystem, 0, IP},
};
constexpr TvCheckStep kResizeVolume[] = {
    {K::InputExactly, 16, IBS}, {K::OutputExactly, 12, BTS}, {K::Buffer, 0, IUB},    {K::Handle, 0, IH},
    {K::VolumeOwner, 0, AD},    {K::VolumeBackend, 0, IDS},  {K::ResizeSize, 0, IP},
};
constexpr TvCheckStep kGetSettings[] = {{K::OutputAtLeast, 4, IBS}, {K::Buffer, 0, IUB}};
// Admin comes first, so other callers are denied whatever the size or content of their input.
constexpr TvCheckStep kSetSettings[] = {
    {K::Admin, 0, STATUS_ACCESS_DENIED},
    {K::InputAtLeast, 4, IBS},
    {K::Buffer, 0, IUB},
};

// The step count comes from the array type, so it can't drift from the table. The arrays have
// static storage, which keeps the returned pointer valid.
template <ULONG N> constexpr TvCheckList List(const TvCheckStep (&steps)[N]) {
    return {steps, N};
}

// Copies the bytes out because fields in the packed records may be unaligned, such as the handle
// at offset 15 of TvLinkRequest. It checks no bounds: an earlier step must have proved that offset
// + sizeof(T) bytes are present.
template <typename T> T ReadHead(const VOID *buffer, ULONG offset = 0) {
    T value;
    std::memcpy(&value, static_cast<const UCHAR *>(buffer) + offset, sizeof(T));
    return value;
}

// Each entry is a u16 byte length and that many bytes; together they fill the region.
bool FoldersFillExactly(const UCHAR *folders, ULONG length) {
    ULONG at = 0;
    // at never exceeds length, so the subtractions can't wrap. With length 8, two entries of 2
    // bytes move at through 2, 4, 6 and 8 and pass; with length 5, one such entry leaves a single
    // byte, too short for another length, and fails. An empty region passes, and so does an entry
    // of length 0.
    while (at < length) {
        if (length - at < sizeof(USHORT)) {
            return false;
        }
        USHORT entry = ReadHead<USHORT>(folders, at);
        at += sizeof(USHORT);
        if (entry > length - at) {
            return false;
        }
        at += entry;
    }
    return true;
}

// One check; TRUE when it passes. A soft failure (reported in TvCreateResult) sets
// *soft and passes.
bool Passes(const TvCheckStep &step, const TvRequest &request, TvRequestEnv &env, NTSTATUS *status, bool *soft) {
    const VOID *buffer = request.Buffer;
    ULONG input = request.InputLength;
    *status = step.Status;
    switch (step.Kind) {
    case K::Admin:
        return env.CallerIsAdmin();
    case K::InputAtLeast:
        return input >= step.Value;
    case K::InputExactly:
        return input == step.Value;
    case K::OutputAtLeast:
        return request.OutputLength >= step.Value;
    case K::OutputExactly:
        return request.OutputLength == step.Value;
    case K::Buffer:
        return buffer != nullptr;
    case K::CreateImageLayout: {
        auto head = ReadHead<TvCreateImageFileRequest>(buffer);
        // The ull constant makes the sum 64-bit, so the lengths can't wrap round to match a short
        // input. The layout cases below do the same.
        return input == 18ull + head.PathLength + head.LabelLength;
    }
    case K::MountImageLayout:
        return input == ReadHead<TvMountImageRequest>(buffer).PathLength + 8ull;
    case K::MemoryVolumeLayout: {
        auto head = ReadHead<TvCreateMemoryVolumeRequest>(buffer);
        return input == 30ull + head.LabelLength + head.PathLength;
    }
    case K::SaveImageLayout:
        return input == ReadHead<TvSaveImageRequest>(buffer).PathLength + 16ull;
    case K::AutoVolumeLayout:
        return input == TvAutoVolumeRecordSize(ReadHead<TvAutoVolumeRecord>(buffer));
    case K::FormatLayout:
        return input == 22ull + ReadHead<TvFormatVolumeRequest>(buffer).LabelLength;
    case K::MountFlagMemoryClear:
        return (ReadHead<TvMountImageRequest>(buffer).MountFlags & TV_MOUNT_MEMORY) == 0;
    case K::MountFlagMemorySet:
        return (ReadHead<TvCreateMemoryVolumeRequest>(buffer).MountFlags & TV_MOUNT_MEMORY) != 0;
    case K::CreateImagePath:
        return ReadHead<TvCreateImageFileRequest>(buffer).PathLength >= 2;
    case K::SaveImagePath:
        // Length 0 passes because it selects the volume's own file; a single byte can't hold a
        // UTF-16 unit.
        return ReadHead<TvSaveImageRequest>(buffer).PathLength != 1;
    case K::MountImagePath:
        *soft = ReadHead<TvMountImageRequest>(buffer).PathLength < 2;
        return true;
    case K::MemoryVolumePath:
        *soft = ReadHead<TvCreateMemoryVolumeRequest>(buffer).PathLength == 1;
        return true;
    case K::MemoryVolumeSize:
        *soft = ReadHead<TvCreateMemoryVolumeRequest>(buffer).VolumeSize > TV_MAX_VOLUME_SIZE;
        return true;
    case K::ResizeSize:
        return ReadHead<TvResizeRequest>(buffer).NewSize <= TV_MAX_VOLUME_SIZE;
    case K::AutoVolumeSize:
        return ReadHead<TvAutoVolumeRecord>(buffer).VolumeSize <= TV_MAX_VOLUME_SIZE;
    case K::Handle:
        // On success the environment holds a reference to the volume, and the later Volume steps
        // ask about that one.
        return env.ReferenceVolume(ReadHead<TvVolumeHandle>(buffer, step.Value));
    case K::VolumeOwner:
        return env.CallerIsAdmin() || env.CallerOwnsVolume();
    case K::AutoVolumeOwner:
        return env.CallerIsAdmin() || env.CallerOwnsAutoVolume((WCHAR)ReadHead<USHORT>(buffer, step.Value));
    case K::VolumeBackend:
        return env.VolumeHasBackend();
    case K::VolumeDeviceName:
        return env.VolumeHasDeviceName();
    case K::VolumeImageOrStore:
        return env.VolumeHasImageOrStore();
    case K::ThreadNotZero:
        return ReadHead<TvRegisterClientRequest>(buffer).Thread != 0;
    case K::ThreadReference:
        *status = env.ReferenceClientThread(ReadHead<TvRegisterClientRequest>(buffer).Thread);
        return NT_SUCCESS(*status);
    case K::LinkLetterCount:
        return ReadHead<TvLinkRequest>(buffer).AdditionalLetterCount <= TV_MAX_ADDITIONAL_LETTERS;
    case K::AutoVolumeLetterCount:
        return ReadHead<TvAutoVolumeRecord>(buffer).AdditionalLetterCount <= TV_MAX_ADDITIONAL_LETTERS;
    case K::AutoVolumeFolders: {
        auto head = ReadHead<TvAutoVolumeRecord>(buffer);
        // With a label of 4 bytes, a path of 10 and folders of 8, the folders start at offset 109
        // and end at 117, the input length the layout step has already required.
        const UCHAR *folders =
            static_cast<const UCHAR *>(buffer) + sizeof(TvAutoVolumeRecord) + head.LabelLength + head.PathLength;
        return FoldersFillExactly(folders, head.FoldersLength);
    }
    case K::FormatFileSystem:
        return TvFormatSpecFileSystem(ReadHead<TvFormatVolumeRequest>(buffer).FormatSpec) <= TV_FS_LAST;
    }
    // Reached only by a Kind without a case, which is thus refused with the step's own status.
    return false;
}

} // namespace

TvCheckList TvRequestChecks(ULONG code) {
    switch (code) {
    case IOCTL_TV_CREATE_IMAGE_FILE:
        return List(kCreateImageFile);
    case IOCTL_TV_MOUNT_IMAGE:
        return List(kMountImage);
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
        return List(kCreateMemoryVolume);
    case IOCTL_TV_UNMOUNT:
        return List(kUnmount);
    case IOCTL_TV_SAVE_IMAGE:
        return List(kSaveImage);
    case IOCTL_TV_GET_DEVICE_NAME:
        return List(kGetDeviceName);
    case IOCTL_TV_REGISTER_CLIENT:
        return List(kRegisterClient);
    case IOCTL_TV_QUERY_VOLUME:
        return List(kQueryVolume);
    case IOCTL_TV_SET_LINK:
        return List(kSetLink);
    case IOCTL_TV_GET_IMAGE_PATH:
        return List(kGetImagePath);
    case IOCTL_TV_SET_PROPERTIES:
        return List(kHandleRecord16);
    case IOCTL_TV_ADD_AUTO_VOLUME:
        return List(kAddAutoVolume);
    case IOCTL_TV_DELETE_AUTO_VOLUME:
        return List(kDeleteAutoVolume);
    case IOCTL_TV_FORMAT_VOLUME:
        return List(kFormatVolume);
    case IOCTL_TV_SET_FLUSH_STATE:
        return List(kHandleRecord16);
    case IOCTL_TV_RESIZE_VOLUME:
        return List(kResizeVolume);
    case IOCTL_TV_GET_SETTINGS:
        return List(kGetSettings);
    case IOCTL_TV_SET_SETTINGS:
        return List(kSetSettings);
    default:
        return {nullptr, 0};
    }
}

// Three codes are valid but have no steps, so an empty list alone doesn't mean unknown. A new code
// without a table must be added here, or TvCheckRequest rejects it.
static bool IsKnownCode(ULONG code) {
    return TvRequestChecks(code).Count != 0 || code == IOCTL_TV_ENUM_VOLUMES || code == IOCTL_TV_GET_AUTO_VOLUMES ||
           code == IOCTL_TV_DELETE_ALL_AUTO_VOLUMES;
}

TvCheckOutcome TvCheckRequest(const TvRequest &request, TvRequestEnv &env) {
    TvCheckOutcome outcome = {STATUS_SUCCESS, STATUS_SUCCESS, TV_PROBLEM_NONE};
    if (!IsKnownCode(request.Code)) {
        outcome.Status = STATUS_INVALID_DEVICE_REQUEST;
        return outcome;
    }
    // The administrator question is asked only for gated codes while user access is off. Passing
    // this gate doesn't replace the Admin and owner steps in the tables.
    if (TvControlCodeIsGated(request.Code) && !env.UserAccessAllowed() && !env.CallerIsAdmin()) {
        outcome.Status = STATUS_ACCESS_DENIED;
        return outcome;
    }
    TvCheckList list = TvRequestChecks(request.Code);
    for (ULONG i = 0; i < list.Count; i++) {
        NTSTATUS status = STATUS_SUCCESS;
        bool soft = false;
        // A hard failure after Handle has passed, such as VolumeOwner, returns with the volume's
        // reference still held by the environment; nothing here gives it back.
        if (!Passes(list.Steps[i], request, env, &status, &soft)) {
            outcome.Status = status;
            return outcome;
        }
        // The first refusal reported in TvCreateResult is the one reported.
        if (soft && NT_SUCCESS(outcome.CreateStatus)) {
            outcome.CreateStatus = list.Steps[i].Status;
            outcome.Problem = list.Steps[i].Problem;
        }
    }
    return outcome;
}

// With needed 10, an output length of 0 succeeds and reports 10, a length of 8 fails and reports
// 0, and a length of 64 succeeds and reports 10. A size query and a real read both return success
// with the same count, so the caller must test outputLength itself before it copies data.
NTSTATUS TvCheckSizeQueryOutput(const VOID *buffer, ULONG outputLength, ULONGLONG needed, ULONG_PTR *information) {
    *information = 0;
    if (outputLength == 0) {
        *information = (ULONG_PTR)needed;
        return STATUS_SUCCESS;
    }
    if (buffer == nullptr) {
        return STATUS_INVALID_USER_BUFFER;
    }
    if (outputLength < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *information = (ULONG_PTR)needed;
    return STATUS_SUCCESS;
}

// The count is the record's size, not the caller's buffer length: IOCTL_TV_GET_SETTINGS accepts
// more than 4 bytes of output but still reports 4.
ULONG TvFixedTransferLength(ULONG code) {
    switch (code) {
    case IOCTL_TV_MOUNT_IMAGE:
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
        return sizeof(TvCreateResult);
    case IOCTL_TV_RESIZE_VOLUME:
        return sizeof(TvResizeResult);
    case IOCTL_TV_QUERY_VOLUME:
        return sizeof(TvVolumeInfo);
    case IOCTL_TV_GET_SETTINGS:
        return sizeof(TvSettings);
    default:
        return 0;
    }
}
