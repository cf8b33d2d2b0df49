#include "control/user_share.h"

#include "control/control_caller.h"
#include "control/volume_owner.h"
#include "image/backend.h"
#include "pool.h"
#include "registry.h"
#include "security.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

namespace {

constexpr ULONG kDefaultVolumesPerUser = 64;

ULONG VolumesPerUser = kDefaultVolumesPerUser;
ULONGLONG MemoryPerUser = 0; // 0: half the physical memory

ULONGLONG PhysicalMemory() {
    SYSTEM_BASIC_INFORMATION basic = {};
    if (!NT_SUCCESS(ZwQuerySystemInformation(SystemBasicInformation, &basic, sizeof(basic), nullptr))) {
        return 0;
    }
    return (ULONGLONG)basic.NumberOfPhysicalPages * basic.PageSize;
}

ULONGLONG MemoryLimit() {
    return MemoryPerUser != 0 ? MemoryPerUser : PhysicalMemory() / 2;
}

// Held while a claim counts and while a volume takes its owner; the open claims.
KMUTEX ShareLock;
LIST_ENTRY OpenClaims;

struct UserHoldings {
    PSID user;
    ULONG volumes;
    ULONGLONG memory;
};

// What the user's open claims add, under ShareLock.
void CountClaims(UserHoldings *holdings) {
    for (LIST_ENTRY *entry = OpenClaims.Flink; entry != &OpenClaims; entry = entry->Flink) {
        CtlShareClaim *claim = CONTAINING_RECORD(entry, CtlShareClaim, link);
        if (RtlEqualSid(holdings->user, claim->user)) {
            holdings->volumes += claim->volumes;
            holdings->memory += claim->memory;
        }
    }
}

void Lock() {
    KeWaitForSingleObject(&ShareLock, Executive, KernelMode, FALSE, nullptr);
}

void Unlock() {
    KeReleaseMutex(&ShareLock, FALSE);
}

LONG CountHoldings(PVOID context, TvVolume *volume) {
    auto *holdings = static_cast<UserHoldings *>(context);
    PVOID owner = ReadPointerAcquire(&volume->creatorSid);
    if (owner != nullptr && RtlEqualSid(holdings->user, owner)) {
        holdings->volumes++;
        holdings->memory += CtlMemoryHeld(volume->backend);
    }
    return 1;
}

} // namespace

void CtlReadUserShareSettings(HANDLE optionsKey) {
    KeInitializeMutex(&ShareLock, 0);
    InitializeListHead(&OpenClaims);
    VolumesPerUser = kDefaultVolumesPerUser;
    MemoryPerUser = 0;
    ULONG value = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"MaxVolumesPerUser");
    if (NT_SUCCESS(PxQueryValueFixed(optionsKey, &name, REG_DWORD, &value, sizeof(value))) && value != 0) {
        VolumesPerUser = value;
    }
    RtlInitUnicodeString(&name, u"MaxMemoryPerUserMB");
    if (NT_SUCCESS(PxQueryValueFixed(optionsKey, &name, REG_DWORD, &value, sizeof(value))) && value != 0) {
        MemoryPerUser = (ULONGLONG)value << 20;
    }
}

NTSTATUS CtlClaimUserShare(KPROCESSOR_MODE mode, ULONG newVolumes, ULONGLONG memoryBytes, CtlShareClaim *claim) {
    *claim = {};
    if (CtlCallerIsKernel(mode) || CtlCallerIsAdmin()) {
        return STATUS_SUCCESS;
    }
    PSID user = nullptr;
    NTSTATUS status = PxGetCallerUserSid(&user);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UserHoldings holdings = {user, 0, 0};
    ULONGLONG limit = MemoryLimit();
    Lock();
    VolForEach(CountHoldings, &holdings);
    CountClaims(&holdings);
    if (holdings.volumes + newVolumes > VolumesPerUser || memoryBytes > limit ||
        holdings.memory > limit - memoryBytes) {
        status = STATUS_QUOTA_EXCEEDED;
    } else {
        claim->user = user;
        claim->volumes = newVolumes;
        claim->memory = memoryBytes;
        InsertTailList(&OpenClaims, &claim->link);
    }
    Unlock();
    if (!NT_SUCCESS(status)) {
        PxFree(user);
    }
    return status;
}

void CtlSettleUserShare(CtlShareClaim *claim, TvVolume *volume, PSID owner) {
    if (claim->user == nullptr) {
        CtlGiveVolumeOwner(volume, owner);
        return;
    }
    Lock();
    CtlGiveVolumeOwner(volume, owner);
    RemoveEntryList(&claim->link);
    Unlock();
    PxFree(claim->user);
    claim->user = nullptr;
}

void CtlReturnUserShare(CtlShareClaim *claim) {
    if (claim->user == nullptr) {
        return;
    }
    Lock();
    RemoveEntryList(&claim->link);
    Unlock();
    PxFree(claim->user);
    claim->user = nullptr;
}

NTSTATUS CtlGrowUserShare(CtlShareClaim *claim, ULONGLONG memoryBytes) {
    if (claim->user == nullptr || memoryBytes == 0) {
        return STATUS_SUCCESS;
    }
    UserHoldings holdings = {claim->user, 0, 0};
    ULONGLONG limit = MemoryLimit();
    Lock();
    VolForEach(CountHoldings, &holdings);
    CountClaims(&holdings);
    bool fits = memoryBytes <= limit && holdings.memory <= limit - memoryBytes;
    if (fits) {
        claim->memory += memoryBytes;
    }
    Unlock();
    return fits ? STATUS_SUCCESS : STATUS_QUOTA_EXCEEDED;
}

ULONGLONG CtlMemoryHeld(TvBackend *backend) {
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return 0;
    }
    ULONGLONG allocated = 0;
    if (StoreGetStatistics(backend->store, nullptr, nullptr, &allocated, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return allocated;
    }
    return StoreGetSize(backend->store);
}

ULONGLONG CtlGrowthHeld(TvBackend *backend, ULONGLONG newSize) {
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY) ||
        StoreGetStatistics(backend->store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return 0;
    }
    ULONGLONG size = StoreGetSize(backend->store);
    return newSize > size ? newSize - size : 0;
}
