#include "control/user_share.h"

#include "control/control_caller.h"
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

// The memory a volume holds: all of a full memory volume, the chunks a dynamic one has
// made; an image-file volume holds its file, not memory.
ULONGLONG MemoryHeld(TvVolume *volume) {
    TvBackend *backend = volume->backend;
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return 0;
    }
    ULONGLONG allocated = 0;
    if (StoreGetStatistics(backend->store, nullptr, nullptr, &allocated, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return allocated;
    }
    return StoreGetSize(backend->store);
}

struct UserHoldings {
    PSID user;
    ULONG volumes;
    ULONGLONG memory;
};

LONG CountHoldings(PVOID context, TvVolume *volume) {
    auto *holdings = static_cast<UserHoldings *>(context);
    PVOID owner = ReadPointerAcquire(&volume->creatorSid);
    if (owner != nullptr && RtlEqualSid(holdings->user, owner)) {
        holdings->volumes++;
        holdings->memory += MemoryHeld(volume);
    }
    return 1;
}

} // namespace

void CtlReadUserShareSettings(HANDLE optionsKey) {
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

NTSTATUS CtlCheckUserShare(KPROCESSOR_MODE mode, ULONG newVolumes, ULONGLONG memoryBytes) {
    if (CtlCallerIsKernel(mode) || CtlCallerIsAdmin()) {
        return STATUS_SUCCESS;
    }
    UserHoldings holdings = {nullptr, 0, 0};
    NTSTATUS status = PxGetCallerUserSid(&holdings.user);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    VolForEach(CountHoldings, &holdings);
    PxFree(holdings.user);
    ULONGLONG limit = MemoryLimit();
    if (holdings.volumes + newVolumes > VolumesPerUser || memoryBytes > limit ||
        holdings.memory > limit - memoryBytes) {
        return STATUS_QUOTA_EXCEEDED;
    }
    return STATUS_SUCCESS;
}

ULONGLONG CtlGrowthHeld(TvBackend *backend, ULONGLONG newSize) {
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY) ||
        StoreGetStatistics(backend->store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return 0;
    }
    ULONGLONG size = StoreGetSize(backend->store);
    return newSize > size ? newSize - size : 0;
}
