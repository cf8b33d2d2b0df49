// The volume's own thread: serves the IRPs queued for its engine-owned device, fires the
// autoflush and carries out the requests other threads post with VolSendRequest (remove
// the device, end the thread). Removal itself runs on a system worker.
#pragma once

#include <ntddk.h>

struct TvVolume;
struct TvBackend;

#define VOL_REQUEST_REMOVE 1u
#define VOL_REQUEST_EXIT 2u

// Starts VolIoThread; state 0x20000 once it runs.
NTSTATUS VolStartThread(TvVolume *volume);
// Posts a request and waits until it is carried out; its result. Refused with
// STATUS_INVALID_DEVICE_STATE on the volume thread itself (it would wait for itself) and
// for a volume whose thread does not run.
NTSTATUS VolSendRequest(TvVolume *volume, ULONG code);
// Ends the thread (request 2) and waits until it is gone.
NTSTATUS VolStopThread(TvVolume *volume);
BOOLEAN VolOnOwnThread(const TvVolume *volume);

// Deletes the engine-owned device once every IRP path holding it has left.
NTSTATUS VolDeleteDevice(TvVolume *volume);

// The save of volumes at shutdown, sleep and autoflush, until the image-file half is
// linked: null means no saves (STATUS_NOT_SUPPORTED), so these paths stay testable.
typedef NTSTATUS (*VOL_SAVE_IMAGE_ROUTINE)(TvVolume *volume, ULONG saveFlags);
extern VOL_SAVE_IMAGE_ROUTINE VolSaveImageHook;
NTSTATUS VolSaveImage(TvVolume *volume, ULONG saveFlags);
