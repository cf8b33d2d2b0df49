/*
 * Plays the volume engine as a small driver in the tvnt kernel, so that tests can watch and steer
 * what the library sends. A control request reaches DispatchControl, which logs it, has
 * TvCheckRequest check it, and then uses a prepared failure, a prepared reply or, without either,
 * Answer, which works on simple in-memory volumes and records. All of this shares one State, and
 * the test-side functions at the end change it under the same lock. BootKernel comes before Load,
 * and ShutdownKernel unloads the driver itself before it stops the kernel.
 */
#include "fake_engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "ntddk.h"
#include "nt/kernel.h"
#include "protocol/bit_words.h"
#include "protocol/control_codes.h"
#include "protocol/request_checks.h"

namespace fake_engine {
namespace {

constexpr ULONG Tag = 'F' | 'a' << 8 | 'k' << 16 | (ULONG)'e' << 24; // "Fake" in a pool dump

// Thread carries an object reference that is held until Unload. Routine is the user-mode address
// that PostEvent's APCs run.
struct Client {
    PKTHREAD Thread = nullptr;
    ULONGLONG Routine = 0;
};

// Lock covers the data that requests and tests share. Driver is used by Load, Loaded and Unload
// alone, outside the lock.
struct State {
    std::mutex Lock;
    PDRIVER_OBJECT Driver = nullptr;
    std::map<TvVolumeHandle, Volume> Volumes;
    std::vector<Request> Log;
    std::vector<Client> Clients;
    bool HaveCreateReply = false;
    TvCreateResult CreateReply{};
    // Goes up by 0x10 for each volume made here and is not put back by Reset, so a handle from an
    // earlier test does not come round again.
    TvVolumeHandle NextHandle = 0x1000;
    // Failures and Replies hold at most one entry for a control code, and the request that uses an
    // entry removes it.
    std::map<ULONG, NTSTATUS> Failures;
    std::map<ULONG, std::vector<UCHAR>> Replies;
    // Only the presence of a code matters; the bool is not read.
    std::map<ULONG, bool> Grow;
    std::vector<TvVolumeHandle> GoAfterListing;
    ULONG Settings = TV_SETTING_USER_ACCESS;
    std::map<USHORT, std::vector<UCHAR>> AutoVolumes; // the records as stored, by letter
    bool HaveAutoListReply = false;
    std::vector<UCHAR> AutoListReply;
};

State &S() {
    // Allocated once and not destroyed, so it stays usable while other statics are torn down at
    // exit.
    static State *state = new State;
    return *state;
}

// The result points at the caller's characters, which must outlive it.
UNICODE_STRING Text(const char16_t *text) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    return s;
}

// What TvCheckRequest asks about the caller and the volume. One Env serves one request and carries
// over what the check found: the volume in Current and the client's thread in Thread.
class Env : public TvRequestEnv {
public:
    BOOLEAN UserAccessAllowed() override { return TRUE; }
    BOOLEAN CallerIsAdmin() override { return TRUE; }
    BOOLEAN ReferenceVolume(TvVolumeHandle handle) override {
        auto it = S().Volumes.find(handle);
        // Points into the map, which is sound while the lock is held and the entry is not erased.
        Current = it == S().Volumes.end() ? nullptr : &it->second;
        return Current != nullptr;
    }
    BOOLEAN VolumeHasBackend() override { return TRUE; }
    // Relies on ReferenceVolume having succeeded first, since Current is null until then.
    BOOLEAN VolumeHasDeviceName() override { return !Current->DeviceName.empty(); }
    BOOLEAN VolumeHasImageOrStore() override { return TRUE; }
    NTSTATUS ReferenceClientThread(ULONGLONG threadHandle) override {
        // The caller's own handle, looked up in its process as a user's would be.
        PVOID object = nullptr;
        NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)threadHandle, THREAD_ALL_ACCESS, *PsThreadType,
                                                    UserMode, &object, nullptr);
        if (NT_SUCCESS(status))
            Thread = static_cast<PKTHREAD>(object);
        return status;
    }
    Volume *Current = nullptr;
    PKTHREAD Thread = nullptr;
};

// Copies the bytes out, so the offset need not be aligned for T.
template <typename T> T Read(const void *buffer, ULONG offset = 0) {
    T value;
    std::memcpy(&value, static_cast<const UCHAR *>(buffer) + offset, sizeof(T));
    return value;
}

// The prefix counts bytes, not characters, and there is no terminator: "ab" gives the length 4 and
// 4 bytes of text, 6 in all.
std::vector<UCHAR> CountedString(const std::u16string &text) {
    USHORT bytes = (USHORT)(text.size() * 2);
    std::vector<UCHAR> out(2 + bytes);
    std::memcpy(out.data(), &bytes, 2);
    std::memcpy(out.data() + 2, text.data(), bytes);
    return out;
}

// Answers one checked request; the reply goes into the system buffer.
NTSTATUS Answer(const TvRequest &request, Env &env, void *buffer, ULONG_PTR *information) {
    State &s = S();
    // Serves both halves of a size query: with no output buffer only the size is reported,
    // otherwise the data is copied once the check accepts the length.
    auto sized = [&](std::vector<UCHAR> data) {
        NTSTATUS status = TvCheckSizeQueryOutput(buffer, request.OutputLength, data.size(), information);
        if (NT_SUCCESS(status) && request.OutputLength)
            std::memcpy(buffer, data.data(), data.size());
        return status;
    };
    // True once, for a size call on a code that GrowAfterSizeCall armed. A call with a buffer
    // leaves it armed, because erase is not reached. The callers enlarge the data after answering,
    // so the size just reported is already too small.
    auto grows = [&](ULONG code) {
        if (request.OutputLength == 0 && s.Grow.erase(code))
            return true;
        return false;
    };
    switch (request.Code) {
    case IOCTL_TV_REGISTER_CLIENT:
        s.Clients.push_back({env.Thread, Read<ULONGLONG>(request.Buffer, 8)});
        // The reference now belongs to the client entry; clearing it here keeps DispatchControl
        // from releasing it.
        env.Thread = nullptr;
        return STATUS_SUCCESS;
    case IOCTL_TV_CREATE_MEMORY_VOLUME:
    case IOCTL_TV_MOUNT_IMAGE: {
        TvCreateResult reply{};
        if (s.HaveCreateReply) {
            reply = s.CreateReply;
            s.HaveCreateReply = false;
        } else {
            reply.Handle = s.NextHandle;
            s.NextHandle += 0x10;
        }
        TvVolumeHandle created = reply.Handle;
        // A prepared reply that reports an error, or has no handle, creates no volume. The request
        // itself still succeeds, as the outcome travels in the reply.
        if (reply.Status == 0 && reply.Problem == 0 && created) {
            Volume volume;
            volume.Info.State = TV_STATE_LISTED | TV_STATE_MEMORY;
            if (request.Code == IOCTL_TV_CREATE_MEMORY_VOLUME)
                volume.Info.Size = Read<ULONGLONG>(request.Buffer);
            s.Volumes[created] = volume;
        }
        std::memcpy(buffer, &reply, sizeof(reply));
        *information = sizeof(reply);
        return STATUS_SUCCESS;
    }
    case IOCTL_TV_QUERY_VOLUME:
        std::memcpy(buffer, &env.Current->Info, sizeof(TvVolumeInfo));
        *information = sizeof(TvVolumeInfo);
        return STATUS_SUCCESS;
    case IOCTL_TV_ENUM_VOLUMES: {
        // As the engine: no input lists the handles, TV_ENUM_RECORDS each handle with its record.
        if (request.InputLength != 0 && request.InputLength != sizeof(TvEnumVolumesRequest))
            return STATUS_INVALID_PARAMETER;
        ULONG flags = request.InputLength ? Read<ULONG>(request.Buffer) : 0;
        if (flags & ~TV_ENUM_RECORDS)
            return STATUS_INVALID_PARAMETER;
        std::vector<UCHAR> list;
        for (auto &[handle, volume] : s.Volumes) {
            if (!(volume.Info.State & TV_STATE_LISTED))
                continue;
            TvVolumeRecord record{handle, volume.Info};
            // The handle is the first member of the record, so copying only sizeof(handle) bytes
            // gives the plain handle list from the same code.
            size_t bytes = (flags & TV_ENUM_RECORDS) ? sizeof(record) : sizeof(handle);
            list.resize(list.size() + bytes);
            std::memcpy(list.data() + list.size() - bytes, &record, bytes);
        }
        NTSTATUS status = sized(list);
        // Waits for a listing that really delivered its data, so the caller holds handles of
        // volumes that are gone when it asks about them.
        if (request.OutputLength && NT_SUCCESS(status)) {
            for (TvVolumeHandle gone : s.GoAfterListing)
                s.Volumes.erase(gone);
            s.GoAfterListing.clear();
        }
        if (grows(request.Code)) {
            Volume extra;
            extra.Info.State = TV_STATE_LISTED;
            s.Volumes[s.NextHandle] = extra;
            s.NextHandle += 0x10;
        }
        return status;
    }
    case IOCTL_TV_GET_DEVICE_NAME:
    case IOCTL_TV_GET_IMAGE_PATH: {
        // A reference, so the growth below changes the stored volume and the next call sees the
        // longer text.
        std::u16string &text =
            request.Code == IOCTL_TV_GET_DEVICE_NAME ? env.Current->DeviceName : env.Current->ImagePath;
        // An empty text is a success with no bytes at all, not a counted string of length 0.
        NTSTATUS status = text.empty() ? (*information = 0, STATUS_SUCCESS) : sized(CountedString(text));
        if (grows(request.Code))
            text += u"-longer";
        return status;
    }
    case IOCTL_TV_SET_LINK: {
        TvLinkRequest link;
        std::memcpy(&link, request.Buffer, sizeof(link));
        TvVolumeInfo &info = env.Current->Info;
        if (link.Operation == TV_LINK_CREATE) {
            // As the engine: a volume's letters are set once, then removed before new ones.
            if (info.State & TV_STATE_HAS_LETTERS)
                return (NTSTATUS)0xC0000265; // STATUS_TOO_MANY_LINKS
            info.DriveLetter = link.DriveLetter;
            info.SessionLocal = link.SessionLocal;
            info.LogonId = link.SessionLocal ? link.LogonId : 0;
            info.State |= TV_STATE_HAS_LETTERS;
        } else {
            info.DriveLetter = 0;
            info.SessionLocal = 0;
            info.State &= ~TV_STATE_HAS_LETTERS;
        }
        return STATUS_SUCCESS;
    }
    case IOCTL_TV_RESIZE_VOLUME: {
        // As a store that grew to the size asked.
        TvResizeResult reply{0, Read<ULONGLONG>(request.Buffer, 8)};
        std::memcpy(buffer, &reply, sizeof(reply));
        *information = sizeof(reply);
        return STATUS_SUCCESS;
    }
    case IOCTL_TV_GET_SETTINGS:
        std::memcpy(buffer, &s.Settings, sizeof(s.Settings));
        *information = sizeof(s.Settings);
        return STATUS_SUCCESS;
    case IOCTL_TV_SET_SETTINGS:
        s.Settings = Read<ULONG>(request.Buffer);
        return STATUS_SUCCESS;
    case IOCTL_TV_ADD_AUTO_VOLUME: {
        const auto *bytes = static_cast<const UCHAR *>(request.Buffer);
        // The record starts with its letter, which serves as the key, so adding the same letter
        // again replaces the record.
        s.AutoVolumes[Read<USHORT>(request.Buffer)] = std::vector<UCHAR>(bytes, bytes + request.InputLength);
        return STATUS_SUCCESS;
    }
    case IOCTL_TV_GET_AUTO_VOLUMES: {
        if (s.HaveAutoListReply)
            return sized(s.AutoListReply);
        ULONG count = (ULONG)s.AutoVolumes.size();
        std::vector<UCHAR> list(sizeof(count));
        std::memcpy(list.data(), &count, sizeof(count));
        // The map is ordered by letter, and so is the list.
        for (auto &[letter, record] : s.AutoVolumes)
            list.insert(list.end(), record.begin(), record.end());
        return sized(list);
    }
    case IOCTL_TV_DELETE_AUTO_VOLUME:
        s.AutoVolumes.erase(Read<USHORT>(request.Buffer));
        return STATUS_SUCCESS;
    case IOCTL_TV_DELETE_ALL_AUTO_VOLUMES:
        s.AutoVolumes.clear();
        return STATUS_SUCCESS;
    // These change nothing here; tests see them in the log.
    case IOCTL_TV_FORMAT_VOLUME:
    case IOCTL_TV_CREATE_IMAGE_FILE:
    case IOCTL_TV_SAVE_IMAGE:
    case IOCTL_TV_SET_FLUSH_STATE:
    case IOCTL_TV_UNMOUNT:
    case IOCTL_TV_SET_PROPERTIES:
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    TvRequest request{stack->Parameters.DeviceIoControl.IoControlCode, irp->AssociatedIrp.SystemBuffer,
                      stack->Parameters.DeviceIoControl.InputBufferLength,
                      stack->Parameters.DeviceIoControl.OutputBufferLength};
    State &s = S();
    ULONG_PTR information = 0;
    NTSTATUS status;
    {
        std::lock_guard lock(s.Lock);
        // The input is copied before anything answers, because the system buffer carries both
        // input and output and the reply overwrites it.
        Request logged;
        logged.Code = request.Code;
        logged.OutputLength = request.OutputLength;
        if (request.Buffer)
            logged.Input.assign((const UCHAR *)request.Buffer, (const UCHAR *)request.Buffer + request.InputLength);
        Env env;
        TvCheckOutcome outcome = TvCheckRequest(request, env);
        status = outcome.Status;
        // A request that fails the check uses up nothing: the prepared failure or reply waits for
        // the next good one. When both are prepared, the failure goes first.
        if (NT_SUCCESS(status)) {
            auto failure = s.Failures.find(request.Code);
            auto reply = s.Replies.find(request.Code);
            if (failure != s.Failures.end()) {
                status = failure->second;
                s.Failures.erase(failure);
            } else if (reply != s.Replies.end()) {
                // The reply is copied whole whatever the caller's output length, so a test must
                // keep it within the system buffer.
                std::memcpy(irp->AssociatedIrp.SystemBuffer, reply->second.data(), reply->second.size());
                information = reply->second.size();
                s.Replies.erase(reply);
            } else {
                status = Answer(request, env, irp->AssociatedIrp.SystemBuffer, &information);
            }
        }
        // Still set when the check took a thread reference but Answer did not keep it, as after a
        // prepared failure.
        if (env.Thread)
            ObDereferenceObject(env.Thread);
        logged.Status = status;
        s.Log.push_back(std::move(logged));
    }
    irp->IoStatus.Status = status;
    // NT_ERROR covers only the error severity, so a warning such as STATUS_BUFFER_OVERFLOW still
    // reports its byte count.
    irp->IoStatus.Information = NT_ERROR(status) ? 0 : information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the local variable, since the IRP may not be touched once it is completed.
    return status;
}

NTSTATUS DispatchOpenClose(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

VOID DriverUnload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link = Text(u"\\GLOBAL??\\TellvaneVolume");
    IoDeleteSymbolicLink(&link);
    if (driver->DeviceObject)
        IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    UNICODE_STRING name = Text(TV_CONTROL_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING link = Text(u"\\GLOBAL??\\TellvaneVolume");
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        // A driver whose entry fails is not asked to unload, so the device has to be removed here.
        IoDeleteDevice(device);
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Runs when the APC is about to be delivered. The kernel has taken the routine and arguments out
// by then, so the block can go.
VOID FreeApc(PKAPC apc, PKNORMAL_ROUTINE *, PVOID *, PVOID *, PVOID *) {
    ExFreePoolWithTag(apc, Tag);
}
// Takes the place of FreeApc when the thread ends with the APC still queued, so the block is freed
// either way.
VOID RundownApc(PKAPC apc) {
    ExFreePoolWithTag(apc, Tag);
}

std::u16string DriveLinkName(WCHAR letter) {
    return std::u16string(u"\\GLOBAL??\\") + letter + u":";
}

} // namespace

NTSTATUS BootKernel() {
    return tvnt::Boot({});
}

SIZE_T ShutdownKernel() {
    Unload();
    return tvnt::Shutdown();
}

NTSTATUS Load() {
    return tvnt::IoLoadDriver(u"FakeEngine", DriverEntry, u"\\Registry\\Machine\\System\\FakeEngine", &S().Driver);
}

bool Loaded() {
    return S().Driver != nullptr;
}

// Reset comes first because it takes the same lock, which is not recursive. The client list is
// swapped out under the lock and its thread references are released after it, before the driver
// goes.
void Unload() {
    State &s = S();
    Reset();
    std::vector<Client> clients;
    {
        std::lock_guard lock(s.Lock);
        clients.swap(s.Clients);
    }
    for (Client &client : clients)
        ObDereferenceObject(client.Thread);
    if (s.Driver)
        tvnt::IoUnloadDriver(s.Driver);
    s.Driver = nullptr;
}

// Registered clients stay, as does NextHandle: the library's registration outlives a single test.
// Clearing the two Have flags is enough to retire the prepared replies they guard.
void Reset() {
    State &s = S();
    std::lock_guard lock(s.Lock);
    s.Volumes.clear();
    s.Log.clear();
    s.HaveCreateReply = false;
    s.Failures.clear();
    s.Replies.clear();
    s.Grow.clear();
    s.GoAfterListing.clear();
    s.Settings = TV_SETTING_USER_ACCESS;
    s.AutoVolumes.clear();
    s.HaveAutoListReply = false;
}

void SetAutoVolumeListReply(const std::vector<UCHAR> &reply) {
    State &s = S();
    std::lock_guard lock(s.Lock);
    // Stays in force for every later list request until Reset, unlike the replies that are used
    // once.
    s.HaveAutoListReply = true;
    s.AutoListReply = reply;
}

void SetVolume(TvVolumeHandle handle, const Volume &volume) {
    std::lock_guard lock(S().Lock);
    S().Volumes[handle] = volume;
}

void RemoveVolume(TvVolumeHandle handle) {
    std::lock_guard lock(S().Lock);
    S().Volumes.erase(handle);
}

void SetNextCreateReply(const TvCreateResult &reply) {
    std::lock_guard lock(S().Lock);
    S().CreateReply = reply;
    S().HaveCreateReply = true;
}

void FailNext(ULONG code, NTSTATUS status) {
    std::lock_guard lock(S().Lock);
    S().Failures[code] = status;
}

void SetNextReply(ULONG code, const std::vector<UCHAR> &reply) {
    std::lock_guard lock(S().Lock);
    S().Replies[code] = reply;
}

void GrowAfterSizeCall(ULONG code) {
    std::lock_guard lock(S().Lock);
    S().Grow[code] = true;
}

void RemoveAfterListing(TvVolumeHandle handle) {
    std::lock_guard lock(S().Lock);
    S().GoAfterListing.push_back(handle);
}

// The link leads to the engine's control device, which makes the letter look taken. text must stay
// alive until the call is done, because link points into it.
NTSTATUS MakeDriveLink(WCHAR letter) {
    std::u16string text = DriveLinkName(letter);
    UNICODE_STRING link = Text(text.c_str());
    UNICODE_STRING target = Text(TV_CONTROL_DEVICE_NAME);
    return IoCreateSymbolicLink(&link, &target);
}

void DeleteDriveLink(WCHAR letter) {
    std::u16string text = DriveLinkName(letter);
    UNICODE_STRING link = Text(text.c_str());
    IoDeleteSymbolicLink(&link);
}

// Empties the log as it returns it, so a second call gives only what came in between.
std::vector<Request> TakeRequests() {
    std::lock_guard lock(S().Lock);
    std::vector<Request> taken;
    taken.swap(S().Log);
    return taken;
}

ULONG ClientCount() {
    std::lock_guard lock(S().Lock);
    return (ULONG)S().Clients.size();
}

// Queues one user-mode APC for each registered client, with the handle as its context and the
// event as its first system argument. The result counts the APCs actually queued, so a client
// whose allocation or insertion failed is left out.
ULONG PostEvent(TvVolumeHandle handle, ULONG event) {
    std::lock_guard lock(S().Lock);
    ULONG queued = 0;
    for (Client &client : S().Clients) {
        auto *apc = static_cast<PKAPC>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(KAPC), Tag));
        if (!apc)
            continue;
        KeInitializeApc(apc, client.Thread, OriginalApcEnvironment, FreeApc, RundownApc,
                        (PKNORMAL_ROUTINE)(ULONG_PTR)client.Routine, UserMode, (PVOID)(ULONG_PTR)handle);
        // A refused APC was never queued, so neither FreeApc nor RundownApc will run for it and it
        // is freed here.
        if (KeInsertQueueApc(apc, (PVOID)(ULONG_PTR)event, nullptr, 0))
            queued++;
        else
            ExFreePoolWithTag(apc, Tag);
    }
    return queued;
}

} // namespace fake_engine
