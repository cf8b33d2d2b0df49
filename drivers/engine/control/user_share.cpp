/*
 * Limits how many volumes and how much memory each user may hold. A claim reserves both before the
 * work starts; it is then either settled, when the new volume and its store take over the count,
 * or returned. ShareLock covers the counting and the two lists, so two requests of one user cannot
 * both take the last free place. Kernel and administrator callers get an empty claim, which the
 * later calls recognise by its null user.
 */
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
constexpr ULONG kTagShare = PxTag("TVus");

ULONG VolumesPerUser = kDefaultVolumesPerUser;
ULONGLONG MemoryPerUser = 0; // 0: half the physical memory

// A failed query gives 0. The product is widened first: 4194304 pages of 4096 bytes are 16 GiB,
// too much for 32 bits.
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

// Held while a claim counts and while a volume takes its owner: the open claims, and each
// user's share of memory (made on the user's first claim, kept while the engine runs).
KMUTEX ShareLock;
LIST_ENTRY OpenClaims;
LIST_ENTRY Shares;

// The SID is stored inline, so the entry does not depend on the claim's copy, which EndClaim
// frees.
struct UserShare {
    LIST_ENTRY link;
    StoreShare share;
    UCHAR user[SECURITY_MAX_SID_SIZE];
};

void Lock() {
    KeWaitForSingleObject(&ShareLock, Executive, KernelMode, FALSE, nullptr);
}

void Unlock() {
    KeReleaseMutex(&ShareLock, FALSE);
}

// The user's share, under ShareLock; null when there is no memory for a new one.
StoreShare *ShareOfLocked(PSID user) {
    for (LIST_ENTRY *entry = Shares.Flink; entry != &Shares; entry = entry->Flink) {
        UserShare *known = CONTAINING_RECORD(entry, UserShare, link);
        if (RtlEqualSid(user, known->user)) {
            return &known->share;
        }
    }
    auto *made = static_cast<UserShare *>(PxAllocHook(sizeof(UserShare), kTagShare, NonPagedPoolNx));
    if (made == nullptr || !NT_SUCCESS(RtlCopySid(sizeof(made->user), made->user, user))) {
        if (made != nullptr) {
            PxFree(made);
        }
        return nullptr;
    }
    // The limit is fixed when the share is made; later lookups return the same share with its
    // limit unchanged.
    made->share.limit = MemoryLimit();
    InsertTailList(&Shares, &made->link);
    return &made->share;
}

struct UserVolumes {
    PSID user;
    ULONG count;
};

LONG CountVolumes(PVOID context, TvVolume *volume) {
    auto *volumes = static_cast<UserVolumes *>(context);
    // A volume that has no owner yet counts for nobody here; its open claim stands for it.
    PVOID owner = ReadPointerAcquire(&volume->creatorSid);
    if (owner != nullptr && RtlEqualSid(volumes->user, owner)) {
        volumes->count++;
    }
    return 1;
}

// The volumes the user holds and has claimed, under ShareLock.
ULONG VolumesOfLocked(PSID user) {
    UserVolumes volumes = {user, 0};
    VolForEach(CountVolumes, &volumes);
    for (LIST_ENTRY *entry = OpenClaims.Flink; entry != &OpenClaims; entry = entry->Flink) {
        CtlShareClaim *claim = CONTAINING_RECORD(entry, CtlShareClaim, link);
        if (RtlEqualSid(user, claim->user)) {
            // A claim for growth alone carries 0 volumes and adds nothing.
            volumes.count += claim->volumes;
        }
    }
    return volumes.count;
}

// The volume takes its owner and, a memory volume, counts in that user's share, under ShareLock.
void CountVolumeLocked(TvVolume *volume, PSID owner, StoreShare *share) {
    CtlGiveVolumeOwner(volume, owner);
    TvBackend *backend = volume->backend;
    // A null share still leaves the volume with its owner; only the memory goes uncounted.
    if (share != nullptr && backend != nullptr && backend->store != nullptr &&
        (ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        StoreAttachShare(backend->store, share);
    }
}

// The claim must be off OpenClaims already, since clearing it wipes its link. Clearing also makes
// a second return do nothing.
void EndClaim(CtlShareClaim *claim) {
    StoreShareGive(claim->share, claim->memory);
    PxFree(claim->user);
    *claim = {};
}

} // namespace

// Has to run before the first claim, because it initialises the lock and empties both lists. A
// missing or zero setting keeps the default.
void CtlReadUserShareSettings(HANDLE optionsKey) {
    KeInitializeMutex(&ShareLock, 0);
    InitializeListHead(&OpenClaims);
    InitializeListHead(&Shares);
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
        // 4096 MB becomes 4294967296 bytes, which is why the value is widened before the shift.
        MemoryPerUser = (ULONGLONG)value << 20;
    }
}

void CtlFreeUserShares() {
    // A null Flink means the list was never initialised. The next entry is read before the current
    // one may be freed.
    for (LIST_ENTRY *entry = Shares.Flink; entry != nullptr && entry != &Shares;) {
        UserShare *share = CONTAINING_RECORD(entry, UserShare, link);
        entry = entry->Flink;
        // A store that outlived the volumes' removal still counts in its share: it stays.
        if (ReadNoFence(&share->share.stores) == 0) {
            RemoveEntryList(&share->link);
            PxFree(share);
        }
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
    Lock();
    StoreShare *share = ShareOfLocked(user);
    if (share == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (VolumesOfLocked(user) + newVolumes > VolumesPerUser || !StoreShareTake(share, memoryBytes)) {
        // The volume count is tested before memory is taken, so a refusal leaves nothing to give
        // back. With a limit of 64 and 63 counted, one more passes and two are refused.
        status = STATUS_QUOTA_EXCEEDED;
    } else {
        *claim = {{}, user, share, newVolumes, memoryBytes};
        // The list links the caller's own claim object, which must stay in place until it is
        // settled or returned.
        InsertTailList(&OpenClaims, &claim->link);
    }
    Unlock();
    if (!NT_SUCCESS(status)) {
        // On success the claim owns the SID and EndClaim frees it.
        PxFree(user);
    }
    return status;
}

NTSTATUS CtlGrowUserShare(CtlShareClaim *claim, ULONGLONG memoryBytes) {
    if (claim->user == nullptr || memoryBytes == 0) {
        return STATUS_SUCCESS;
    }
    if (!StoreShareTake(claim->share, memoryBytes)) {
        return STATUS_QUOTA_EXCEEDED;
    }
    // Added to the claim's total so that EndClaim gives back the first amount and the growth
    // together.
    claim->memory += memoryBytes;
    return STATUS_SUCCESS;
}

void CtlSettleUserShare(CtlShareClaim *claim, TvVolume *volume, PSID owner) {
    if (claim->user == nullptr) {
        CtlGiveVolumeOwner(volume, owner);
        return;
    }
    // Counted by its store from here, and no longer by the claim.
    Lock();
    // Owner and store are counted and the claim unlinked under one lock, so no other claim sees
    // the volume twice or not at all. The claimed memory is given back only afterwards.
    CountVolumeLocked(volume, owner, claim->share);
    RemoveEntryList(&claim->link);
    Unlock();
    EndClaim(claim);
}

void CtlReturnUserShare(CtlShareClaim *claim) {
    if (claim->user == nullptr) {
        return;
    }
    Lock();
    RemoveEntryList(&claim->link);
    Unlock();
    EndClaim(claim);
}

// For a volume that has no claim: its owner's share is found or made, and no limit is tested here.
void CtlGiveCountedOwner(TvVolume *volume, PSID owner) {
    Lock();
    CountVolumeLocked(volume, owner, ShareOfLocked(owner));
    Unlock();
}

ULONGLONG CtlMemoryHeld(TvBackend *backend) {
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY)) {
        return 0;
    }
    ULONGLONG allocated = 0;
    // A store with statistics is charged for what it has allocated, one without them for its full
    // size.
    if (StoreGetStatistics(backend->store, nullptr, nullptr, &allocated, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return allocated;
    }
    return StoreGetSize(backend->store);
}

// A store with statistics claims nothing for growth. For the others, going from 1 GiB to 3 GiB
// claims 2 GiB, and shrinking claims 0 instead of wrapping below zero.
ULONGLONG CtlGrowthHeld(TvBackend *backend, ULONGLONG newSize) {
    if (backend == nullptr || backend->store == nullptr || !(ImgBackendFlags(backend) & IMG_BACKEND_MEMORY) ||
        StoreGetStatistics(backend->store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return 0;
    }
    ULONGLONG size = StoreGetSize(backend->store);
    return newSize > size ? newSize - size : 0;
}
