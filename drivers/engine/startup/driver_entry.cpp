// The engine driver's entry: the support library, the control device, the volume tables,
// the registry keys and settings, the port driver binding, the dispatch routines,
// statistics and power notification, the conversion of old auto volumes, and the start-up
// work item. A step that fails undoes the ones before it.
#include "startup/engine_globals.h"

#include "settings/auto_volumes.h"
#include "settings/settings_state.h"
#include "control/control_dispatch.h"
#include "control/control_device.h"
#include "control/user_share.h"
#include "device.h"
#include "volume/dispatch.h"
#include "letters/letters.h"
#include "lookaside.h"
#include "object_name.h"
#include "pool_string.h"
#include "volume/port_callbacks.h"
#include "volume/port_disk.h"
#include "protocol/control_codes.h"
#include "reference.h"
#include "registry.h"
#include "security.h"
#include "statistics/statistics.h"
#include "store/exfat_reclaim.h"
#include "system_routines.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"
#include "volume/volume_save.h"
#include "volume/volume_thread.h"
#include "work.h"
#include "volume/worker_pool.h"

EngGlobals EngState;

namespace {

constexpr WCHAR kServicesPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
// How long the machine's stop waits for volumes whose devices are still open.
constexpr ULONG kStopWaitRounds = 600;

// Which steps have run, so that a failure or the machine's stop undoes exactly those.
struct EntryProgress {
    bool systemPaths;
    bool lookasides;
    bool handles;
    bool sessionRoutine;
    bool statistics;
};
EntryProgress Progress;

NTSTATUS OpenServiceKey(PDRIVER_OBJECT driver, HANDLE *key) {
    PCUNICODE_STRING service = &driver->DriverExtension->ServiceKeyName;
    if (service->Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    UNICODE_STRING prefix;
    RtlInitUnicodeString(&prefix, kServicesPath);
    PUNICODE_STRING path = nullptr;
    NTSTATUS status = PxAllocUnicodeString(&path, prefix.Buffer, prefix.Length, (ULONG)prefix.Length + service->Length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    RtlAppendUnicodeStringToString(path, service);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    status = ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    PxFreeString(&path);
    return status;
}

NTSTATUS CreateSubkey(HANDLE parent, const WCHAR *name, HANDLE *key) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}

NTSTATUS CreateControlDevice() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_CONTROL_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = PxCreateDevice(&name, TRUE, FILE_DEVICE_UNKNOWN, 0, 0, sizeof(PxDeviceHeader), &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    VolDispControlDevice = device;
    status = PxSetDeviceFlags(device, 0, 0, PX_SETUP_CONTROL);
    if (NT_SUCCESS(status)) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, TV_CONTROL_LINK_NAME);
        status = IoCreateSymbolicLink(&link, &name);
    }
    if (!NT_SUCCESS(status)) {
        CtlDeleteControlDevice();
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// The second half of every unique id: the digest of the control device's name.
NTSTATUS KeepDeviceNameDigest() {
    PUNICODE_STRING name = nullptr;
    NTSTATUS status = PxGetObjectName(VolDispControlDevice, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = LettersSetDeviceNameDigest(name);
    PxFreeString(&name);
    return status;
}

void ReadSettings() {
    SettingsState.userAccess = 1;
    ULONG value = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"AllowUserAccess");
    if (NT_SUCCESS(PxQueryValueFixed(SettingsState.optionsKey, &name, REG_DWORD, &value, sizeof(value)))) {
        SettingsState.userAccess = value != 0 ? 1 : 0;
    }
    CtlReadUserShareSettings(SettingsState.optionsKey);
}

// Without the power callback the volumes are still saved at shutdown; only the saves
// before sleep are lost.
void RegisterPowerCallback() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT callback = nullptr;
    if (!NT_SUCCESS(ExCreateCallback(&callback, &attributes, FALSE, TRUE))) {
        return;
    }
    EngState.powerRecord = ExRegisterCallback(callback, VolSaveAllOnPower, nullptr);
    ObDereferenceObject(callback);
}

void UnregisterPowerCallback() {
    if (EngState.powerRecord != nullptr) {
        ExUnregisterCallback(EngState.powerRecord);
        EngState.powerRecord = nullptr;
    }
}

// Undoes every step that ran, newest first.
void UndoEntry() {
    UnregisterPowerCallback();
    if (Progress.statistics) {
        StatsStop();
    }
    VolWorkerStopAll();
    CtlDeleteControlDevice();
    if (Progress.handles) {
        VolHandlesStop();
    }
    if (Progress.sessionRoutine) {
        LettersUnregisterSessionRoutine();
    }
    EngTeardown();
    if (VolPortControlDevice != nullptr) {
        PxDereferenceObject(VolPortControlDevice);
        VolPortControlDevice = nullptr;
    }
    VolSaveImageHook = nullptr;
    StoreReclaimFlushHook = nullptr;
    VolPortLinksChangedHook = nullptr;
    if (Progress.lookasides) {
        PxLookasideDestroyAll();
    }
    if (Progress.systemPaths) {
        PxFreeSystemPaths();
    }
    PxReleaseSystemProcess();
    PxKeepDriverObject(nullptr);
    Progress = {};
}

// Volumes taken out of the list mutex's walk, so that their removal (which waits for each
// volume's thread) runs after it.
struct StopBatch {
    TvVolume *volumes[64];
    ULONG count;
};

LONG CollectForStop(PVOID context, TvVolume *volume) {
    auto *batch = static_cast<StopBatch *>(context);
    if ((VolState(volume) & VOL_STATE_DEVICE_DELETED) != 0 || !VolTryReference(volume)) {
        return 1;
    }
    batch->volumes[batch->count++] = volume;
    return batch->count < 64 ? 1 : 0;
}

// The machine stops: every volume goes (letters first, then its device, by force), and
// the monitor reaps them once their devices are closed. A volume leaves the handle table
// before its thread has ended and its store is freed, on whichever thread dropped its last
// reference (an autoflush, a save, a system worker): the stop waits for those releases too,
// so that every page of every store is back before the engine goes.
void RemoveAllVolumes() {
    for (ULONG round = 0; round < kStopWaitRounds && (VolCount() != 0 || VolReleasesRunning() != 0); ++round) {
        StopBatch batch = {};
        VolForEach(CollectForStop, &batch);
        for (ULONG i = 0; i < batch.count; ++i) {
            TvVolume *volume = batch.volumes[i];
            if ((VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
                LettersRemove(volume, LETTERS_ALL_PARTITIONS);
            }
            VolRequestRemoval(volume, TRUE);
            VolRelease(volume);
        }
        VolWakeMonitor();
        LARGE_INTEGER pause;
        pause.QuadPart = -1000000; // 100 ms
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
}

// The system stops (the machine shuts down or reboots in place): the engine goes as a
// failed start would, after its volumes.
VOID EngUnload(PDRIVER_OBJECT) {
    KeWaitForSingleObject(&EngState.startupDone, Executive, KernelMode, FALSE, nullptr);
    UnregisterPowerCallback();
    RemoveAllVolumes();
    UndoEntry();
}

} // namespace

void EngTeardown() {
    CtlFreeUserShares();
    PxCloseHandle(&SettingsState.autoKey);
    PxCloseHandle(&SettingsState.optionsKey);
}

NTSTATUS EngDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    EngState = {};
    SettingsState = {};
    Progress = {};
    KeInitializeEvent(&EngState.startupDone, NotificationEvent, TRUE);
    PxAllocHook = PxPoolAlloc;
    PxFreeHook = PxPoolFree;
    NTSTATUS status = PxInitSystemPaths();
    Progress.systemPaths = NT_SUCCESS(status);
    if (!NT_SUCCESS(status) && status != STATUS_REINITIALIZATION_NEEDED) {
        UndoEntry();
        return status;
    }
    PxKeepDriverObject(driver);
    HANDLE serviceKey = nullptr;
    status = OpenServiceKey(driver, &serviceKey);
    if (NT_SUCCESS(status)) {
        status = PxSetSystemProcess(PsGetCurrentProcess());
    }
    if (NT_SUCCESS(status)) {
        status = PxLookasideCreateAll();
        Progress.lookasides = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        PxInitSystemRoutines();
        status = CreateControlDevice();
    }
    if (NT_SUCCESS(status)) {
        status = VolHandlesStart();
        Progress.handles = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        status = KeepDeviceNameDigest();
    }
    if (NT_SUCCESS(status)) {
        status = LettersRegisterSessionRoutine();
        Progress.sessionRoutine = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        status = CreateSubkey(serviceKey, u"Options", &SettingsState.optionsKey);
    }
    if (NT_SUCCESS(status)) {
        status = CreateSubkey(SettingsState.optionsKey, u"Auto", &SettingsState.autoKey);
    }
    if (NT_SUCCESS(status)) {
        ReadSettings();
        VolPortLinksChangedHook = LettersRecreate;
        status = VolPortRegisterWithPort(&VolPortControlDevice);
    }
    if (!NT_SUCCESS(status)) {
        PxCloseHandle(&serviceKey);
        UndoEntry();
        return status;
    }
    VolDispSetRoutines(driver, CtlDispatchDeviceControl);
    VolSaveImageHook = VolSaveOwnImage;
    StoreReclaimFlushHook = VolFlushFileSystems;
    Progress.statistics = NT_SUCCESS(StatsStart(serviceKey));
    PxCloseHandle(&serviceKey);
    RegisterPowerCallback();
    // Malformed old values are dropped; the others become keys, or stay for the next start.
    SettingsConvertOldAutoVolumes(SettingsState.autoKey);
    KeClearEvent(&EngState.startupDone);
    status = PxQueueWorkItem(EngStartupWorkItem, nullptr);
    if (!NT_SUCCESS(status)) {
        KeSetEvent(&EngState.startupDone, IO_NO_INCREMENT, FALSE);
        UndoEntry();
        return status;
    }
    driver->DriverUnload = EngUnload;
    return STATUS_SUCCESS;
}
