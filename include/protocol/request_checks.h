// The checks every control request passes before its handler runs, in their fixed order
// per code. The first failing check decides the status; nothing has changed by then.
// Checks that need the engine (the caller's rights, the volume a handle names, the
// caller's thread) ask the dispatcher through TvRequestEnv.
#pragma once

#include "nt/status.h"
#include "nt/types.h"
#include "protocol/records.h"

// A control request as the dispatcher sees it: one buffered system buffer that holds the
// input and receives the output.
struct TvRequest {
    ULONG Code;
    const VOID *Buffer;
    ULONG InputLength;
    ULONG OutputLength;
};

class TvRequestEnv {
public:
    // The engine's copy of "AllowUserAccess" is non-zero.
    virtual BOOLEAN UserAccessAllowed() = 0;
    virtual BOOLEAN CallerIsAdmin() = 0;
    // Decodes and validates a handle; on success the dispatcher keeps the volume's
    // reference for the handler and the Volume* questions below are about that volume.
    virtual BOOLEAN ReferenceVolume(TvVolumeHandle handle) = 0;
    virtual BOOLEAN VolumeHasBackend() = 0;
    // FALSE only for an engine-owned volume device that has no device name.
    virtual BOOLEAN VolumeHasDeviceName() = 0;
    virtual BOOLEAN VolumeHasImageOrStore() = 0;
    // References a thread of the caller by handle; the status of that lookup.
    virtual NTSTATUS ReferenceClientThread(ULONGLONG threadHandle) = 0;
    // The caller owns the referenced volume: its request made the volume, or it is the
    // kernel itself. An environment that keeps no owners says no,
    // so that only administrators change its volumes.
    virtual BOOLEAN CallerOwnsVolume() { return FALSE; }
    // The caller may replace or delete the auto-volume definition of letter: there is none,
    // it stored that one, or it is the kernel itself. An environment that keeps no owners
    // says no.
    virtual BOOLEAN CallerOwnsAutoVolume(WCHAR letter) {
        (void)letter;
        return FALSE;
    }

protected:
    ~TvRequestEnv() = default;
};

enum class TvCheck : UCHAR {
    Admin,              // STATUS_ACCESS_DENIED unless the caller is an administrator
    InputAtLeast,       // Value: bytes
    InputExactly,       // Value: bytes
    OutputAtLeast,      // Value: bytes
    OutputExactly,      // Value: bytes
    Buffer,             // the system buffer is present
    CreateImageLayout,  // input = 18 + path + label
    MountImageLayout,   // input = path + 8
    MemoryVolumeLayout, // input = 30 + label + path
    SaveImageLayout,    // input = path + 16
    AutoVolumeLayout,   // input = 95 + label + path + folders
    FormatLayout,       // input = 22 + label
    MountFlagMemoryClear,
    MountFlagMemorySet,
    CreateImagePath,  // path at least 2
    SaveImagePath,    // path length not 1
    MountImagePath,   // path below 2: reported in TvCreateResult
    MemoryVolumePath, // path length 1: reported in TvCreateResult
    MemoryVolumeSize, // at most TV_MAX_VOLUME_SIZE: reported in TvCreateResult
    ResizeSize,       // at most TV_MAX_VOLUME_SIZE
    AutoVolumeSize,   // at most TV_MAX_VOLUME_SIZE
    Handle,           // Value: offset of the TvVolumeHandle in the input
    VolumeOwner,      // STATUS_ACCESS_DENIED unless the caller owns the volume or is an administrator
    AutoVolumeOwner,  // Value: offset of the letter; STATUS_ACCESS_DENIED unless the caller owns that
                      // letter's definition or is an administrator
    VolumeBackend,
    VolumeDeviceName,
    VolumeImageOrStore,
    ThreadNotZero,
    ThreadReference,
    LinkLetterCount,
    AutoVolumeLetterCount,
    AutoVolumeFolders,
    FormatFileSystem,
};

struct TvCheckStep {
    TvCheck Kind;
    USHORT Value;
    NTSTATUS Status; // the status this check fails with (ThreadReference: the lookup's)
    ULONG Problem;   // the ImageProblem of a refusal reported in TvCreateResult
};

struct TvCheckList {
    const TvCheckStep *Steps;
    ULONG Count;
};

// The checks of one code, in order; Count 0 for codes without checks and unknown codes.
TvCheckList TvRequestChecks(ULONG code);

struct TvCheckOutcome {
    NTSTATUS Status;       // the request's status; success lets the handler run
    NTSTATUS CreateStatus; // mount and creation: a refusal reported in TvCreateResult, else success
    ULONG Problem;         // its ImageProblem
};

// The access rule, then the code's checks. Unknown codes: STATUS_INVALID_DEVICE_REQUEST.
TvCheckOutcome TvCheckRequest(const TvRequest &request, TvRequestEnv &env);

// Output rule of the size-query codes (device name, image path, volume list, auto-volume
// list): length 0 asks for the size; a missing buffer or one shorter than needed fails.
// information receives the byte count to report.
NTSTATUS TvCheckSizeQueryOutput(const VOID *buffer, ULONG outputLength, ULONGLONG needed, ULONG_PTR *information);

// The transferred length of a successful fixed-output code (0 for codes without output
// and for the size queries, whose length is their data's).
ULONG TvFixedTransferLength(ULONG code);
