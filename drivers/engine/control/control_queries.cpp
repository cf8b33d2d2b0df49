// IOCTL_TV_QUERY_VOLUME, IOCTL_TV_GET_DEVICE_NAME and IOCTL_TV_GET_IMAGE_PATH: what a
// volume is, and what its device and its image file are called. Nothing changes.
#include "control/control_handlers.h"
#include "dos_path.h"
#include "image/backend.h"
#include "image/image_file.h"
#include "paths.h"
#include "pool_string.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"

// Builds the record in a zeroed local and copies it to out in one step, so a field without a value
// reads as 0. The volume's backend is used without a null test and must exist.
void CtlReadVolumeInfo(TvVolume *volume, TvVolumeInfo *out) {
    TvVolumeInfo info = {};
    info.State = VolState(volume);
    // Exchanging 0 for 0 leaves the word as it is and gives an atomic read, matching the
    // interlocked changes CtlSetProperties makes.
    info.Properties = (ULONG)InterlockedCompareExchange(reinterpret_cast<LONG volatile *>(&volume->properties), 0, 0);
    info.Size = StoreGetSize(volume->backend->store);
    info.DriveLetter = volume->letter;
    info.SessionId = volume->sessionId;
    RtlCopyMemory(&info.LogonId, &volume->logonId, sizeof(info.LogonId));
    info.SessionLocal = volume->sessionLocal;
    info.AdditionalLetterCount = volume->extraLetterCount;
    RtlCopyMemory(info.AdditionalLetters, volume->extraLetters, sizeof(info.AdditionalLetters));
    ULONGLONG chunkCapacity, allocatedChunks, allocatedBytes, emptyChunks, releasedChunks, releasedBytes, passes;
    ULONG lastPassMs;
    // Without statistics the counters stay 0 and TV_STATE_STORE_STATISTICS stays clear, which lets
    // a reader tell "not counted" from a true 0.
    if (ImgGetStatistics(volume->backend, &chunkCapacity, &allocatedChunks, &allocatedBytes, &emptyChunks,
                         &releasedChunks, &releasedBytes, &passes, &lastPassMs)) {
        info.ChunkCapacity = chunkCapacity;
        info.AllocatedChunks = allocatedChunks;
        info.AllocatedBytes = allocatedBytes;
        info.EmptyChunks = emptyChunks;
        info.ReleasedChunks = releasedChunks;
        info.ReleasedBytes = releasedBytes;
        info.ReleasePasses = passes;
        info.LastPassMs = lastPassMs;
        info.State |= TV_STATE_STORE_STATISTICS;
        if (StoreDiscardEnabled(volume->backend->store)) {
            info.State |= TV_STATE_STORE_DISCARDS;
        }
    }
    *out = info;
}

NTSTATUS CtlQueryVolume(CtlRequest &request, ULONG_PTR *information) {
    TvVolumeInfo info;
    CtlReadVolumeInfo(request.volume, &info);
    // The buffer held the input until now; the record is complete before it is overwritten.
    RtlCopyMemory(request.buffer, &info, sizeof(info));
    *information = sizeof(info);
    return STATUS_SUCCESS;
}

NTSTATUS CtlGetDeviceName(CtlRequest &request, ULONG_PTR *information) {
    // Success with no output written, not even a zero length.
    if ((VolState(request.volume) & TV_STATE_PORT_DISK) != 0) {
        return STATUS_SUCCESS; // a port disk's volumes are named by the system
    }
    return CtlWriteCountedString(request, request.volume->deviceName, information);
}

NTSTATUS CtlGetImageFilePath(CtlRequest &request, ULONG_PTR *information) {
    TvVolume *volume = request.volume;
    TvBackend *backend = volume->backend;
    PUNICODE_STRING path = nullptr;
    NTSTATUS status;
    // An open file is asked first and the stored path serves only when there is none. The
    // reference taken here keeps the file object alive during the name query and is dropped right
    // after it.
    if (PFILE_OBJECT file = ImgReferenceImageFile(backend); file != nullptr) {
        status = PxGetDosPathOfFile(file, 0, 0, &path);
        ObDereferenceObject(file);
    } else if (backend->imagePath != nullptr) {
        status = PxGetDosPathOfName(backend->imagePath, &path);
    } else {
        // With neither file nor path, a memory volume succeeds with no output, while another kind
        // of volume is in the wrong state for the question.
        return (VolState(volume) & TV_STATE_MEMORY) != 0 ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The converted path belongs to this function, so it is freed whether or not the output
    // fitted.
    status = CtlWriteCountedString(request, path, information);
    PxFreeString(&path);
    return status;
}
