// A stand-in for the engine's control device, loaded into the in-process kernel: it
// creates "\Device\TellvaneVolume" and its link, checks every request with the protocol's
// own checks, answers from the volumes a test describes and logs what it was sent.
#pragma once

#include <string>
#include <vector>

#include "nt/status.h"
#include "nt/types.h"
#include "protocol/records.h"

namespace fake_engine {

struct Request {
    ULONG Code = 0;
    std::vector<UCHAR> Input;
    ULONG OutputLength = 0;
    NTSTATUS Status = 0;
};

struct Volume {
    TvVolumeInfo Info{};
    std::u16string DeviceName;
    std::u16string ImagePath;
};

// The kernel the engine lives in, booted inside the test process.
NTSTATUS BootKernel();
SIZE_T ShutdownKernel(); // unloads the engine first; the pool blocks still allocated

NTSTATUS Load(); // once per process
bool Loaded();
void Unload();
// Forgets volumes, scripted answers and the log (clients stay registered).
void Reset();

void SetVolume(TvVolumeHandle handle, const Volume &volume);
void RemoveVolume(TvVolumeHandle handle);
// The reply of the next creation or mount; by default a clean creation of a new handle.
void SetNextCreateReply(const TvCreateResult &reply);
// The next request of this code fails with this status after its checks.
void FailNext(ULONG code, NTSTATUS status);
// The next request of this code passes its checks and replies with exactly these bytes.
void SetNextReply(ULONG code, const std::vector<UCHAR> &reply);
// Both calls of the auto-volume list answer exactly these bytes (until Reset).
void SetAutoVolumeListReply(const std::vector<UCHAR> &reply);
// Between the size call and the data call of this code, the answer grows.
void GrowAfterSizeCall(ULONG code);
// The volume goes right after the next volume list that names it has been answered, before
// the caller can ask about it.
void RemoveAfterListing(TvVolumeHandle handle);
// A DOS-device link "\GLOBAL??\X:" to the control device, so the letter counts as used.
NTSTATUS MakeDriveLink(WCHAR letter);
void DeleteDriveLink(WCHAR letter);

std::vector<Request> TakeRequests();
ULONG ClientCount();
// Queues event APCs to every registered client thread: (handle, event, 0).
ULONG PostEvent(TvVolumeHandle handle, ULONG event);

} // namespace fake_engine
