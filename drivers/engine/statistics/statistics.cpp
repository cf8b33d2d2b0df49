#include "statistics/statistics.h"

#include "registry.h"
#include "work.h"

namespace {

constexpr LONGLONG kPeriod = -1000000;         // 100 ms, relative
constexpr ULONG kRoundsPerLifetimeWrite = 600; // about a minute
constexpr LONGLONG kMaxElapsedMs = 599999;

// A registry value as the thread last wrote it: a round that finds a figure unchanged
// leaves its value alone, so that an idle engine's rounds touch nothing.
struct Published {
    ULONGLONG value;
    bool written;
};

struct StatsState {
    HANDLE volatileKey;
    HANDLE lifetimeKey;
    Published volatileValues[7];
    Published lifetimeValues[4];
    StatsLifetime lifetime;
    StatsSample previous;
    ULONG rounds;
    PVOID thread; // referenced thread object while the thread runs
    KEVENT started;
    KEVENT stop;
};

StatsState Stats;

// The last two tell of automatic saves (autoflush, shutdown) that failed: how many, and
// the NTSTATUS of the last one (0 for none), since no event carries that outcome.
const char16_t *const kVolatileNames[] = {u"DiskRead",
                                          u"DiskWrite",
                                          u"MemoryRead",
                                          u"MemoryWrite",
                                          u"AllocatedMemory",
                                          u"FailedAutomaticSaves",
                                          u"LastAutomaticSaveFailure"};
constexpr ULONG kVolatileCount = sizeof(kVolatileNames) / sizeof(kVolatileNames[0]);
static_assert(kVolatileCount == sizeof(StatsState::volatileValues) / sizeof(Published));
const char16_t *const kLifetimeNames[] = {u"MemoryRead", u"MemoryWrite", u"MaxReadSpeed", u"MaxWriteSpeed"};

NTSTATUS SetQword(HANDLE key, const char16_t *name, ULONGLONG value) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, REG_QWORD, &value, sizeof(value));
}

// Writes the value unless it is the one last written; a failed write is tried again the
// next time.
NTSTATUS Publish(HANDLE key, const char16_t *name, ULONGLONG value, Published *published) {
    if (published->written && published->value == value) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = SetQword(key, name, value);
    published->value = value;
    published->written = NT_SUCCESS(status);
    return status;
}

ULONGLONG *LifetimeField(StatsLifetime *lifetime, ULONG index) {
    ULONGLONG *fields[] = {&lifetime->memoryRead, &lifetime->memoryWrite, &lifetime->maxReadSpeed,
                           &lifetime->maxWriteSpeed};
    return fields[index];
}

void WriteLifetime() {
    for (ULONG i = 0; i < 4; ++i) {
        // A failed write is retried with the next one.
        Publish(Stats.lifetimeKey, kLifetimeNames[i], *LifetimeField(&Stats.lifetime, i), &Stats.lifetimeValues[i]);
    }
}

void StatsRound() {
    StatsTotals totals;
    StatsSumSlots(&totals);
    LONGLONG allocated = ReadNoFence64(&StatsAllocatedMemory);
    const ULONGLONG values[kVolatileCount] = {totals.diskRead,
                                              totals.diskWrite,
                                              totals.memoryRead,
                                              totals.memoryWrite,
                                              allocated < 0 ? 0 : static_cast<ULONGLONG>(allocated),
                                              static_cast<ULONGLONG>(ReadNoFence64(&StatsFailedAutomaticSaves)),
                                              static_cast<ULONG>(ReadNoFence(&StatsLastAutomaticSaveFailure))};
    for (ULONG i = 0; i < kVolatileCount; ++i) {
        if (!NT_SUCCESS(Publish(Stats.volatileKey, kVolatileNames[i], values[i], &Stats.volatileValues[i]))) {
            return;
        }
    }
    LARGE_INTEGER now;
    KeQuerySystemTimePrecise(&now);
    StatsAdvance(&Stats.lifetime, &Stats.previous, now.QuadPart, totals);
    if (++Stats.rounds >= kRoundsPerLifetimeWrite) {
        Stats.rounds = 0;
        WriteLifetime();
    }
}

NTSTATUS StatsThread(PVOID) {
    Stats.thread = PsGetCurrentThread();
    ObReferenceObject(Stats.thread);
    KeSetEvent(&Stats.started, 0, FALSE);
    LARGE_INTEGER period;
    period.QuadPart = kPeriod;
    // The stop event doubles as the 100 ms sleep, so that a stop need not wait a round.
    while (KeWaitForSingleObject(&Stats.stop, Executive, KernelMode, FALSE, &period) == STATUS_TIMEOUT) {
        StatsRound();
    }
    return STATUS_SUCCESS;
}

NTSTATUS OpenKey(HANDLE parent, const char16_t *name, ULONG options, HANDLE *key) {
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, options, nullptr);
}

void CloseKeys() {
    if (Stats.volatileKey != nullptr) {
        PxCloseHandle(&Stats.volatileKey);
    }
    if (Stats.lifetimeKey != nullptr) {
        PxCloseHandle(&Stats.lifetimeKey);
    }
}

} // namespace

void StatsAdvance(StatsLifetime *lifetime, StatsSample *previous, LONGLONG now, const StatsTotals &totals) {
    if (previous->time != 0 && previous->time < now) {
        LONGLONG elapsed = (now - previous->time) / 10000;
        if (elapsed == 0) {
            return;
        }
        if (elapsed <= kMaxElapsedMs) {
            ULONGLONG read = totals.memoryRead - previous->memoryRead;
            ULONGLONG written = totals.memoryWrite - previous->memoryWrite;
            ULONGLONG readSpeed = read * 1000 / static_cast<ULONGLONG>(elapsed);
            ULONGLONG writeSpeed = written * 1000 / static_cast<ULONGLONG>(elapsed);
            if (readSpeed > lifetime->maxReadSpeed) {
                lifetime->maxReadSpeed = readSpeed;
            }
            if (writeSpeed > lifetime->maxWriteSpeed) {
                lifetime->maxWriteSpeed = writeSpeed;
            }
            lifetime->memoryRead += read;
            lifetime->memoryWrite += written;
        }
    }
    previous->time = now;
    previous->memoryRead = totals.memoryRead;
    previous->memoryWrite = totals.memoryWrite;
}

NTSTATUS StatsStart(HANDLE serviceKey) {
    if (serviceKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Stats.thread != nullptr) {
        return STATUS_ALREADY_REGISTERED;
    }
    Stats = {};
    StatsResetSlots();
    // The counters start from 0 now: that is the first sample, so the traffic before the
    // thread's first round reaches the lifetime totals too.
    LARGE_INTEGER started;
    KeQuerySystemTimePrecise(&started);
    Stats.previous.time = started.QuadPart;
    // Failed automatic saves count from this start too (a kernel rebooted in the same
    // process keeps the globals).
    InterlockedExchange64(&StatsFailedAutomaticSaves, 0);
    InterlockedExchange(&StatsLastAutomaticSaveFailure, 0);
    NTSTATUS status = OpenKey(serviceKey, u"VolatileStatistics", REG_OPTION_VOLATILE, &Stats.volatileKey);
    if (NT_SUCCESS(status)) {
        status = OpenKey(serviceKey, u"LifetimeStatistics", REG_OPTION_NON_VOLATILE, &Stats.lifetimeKey);
    }
    if (!NT_SUCCESS(status)) {
        CloseKeys();
        return status;
    }
    for (ULONG i = 0; i < 4; ++i) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, kLifetimeNames[i]);
        ULONGLONG value = 0;
        if (NT_SUCCESS(PxQueryValueFixed(Stats.lifetimeKey, &name, REG_QWORD, &value, sizeof(value)))) {
            *LifetimeField(&Stats.lifetime, i) = value;
        }
    }
    KeInitializeEvent(&Stats.started, NotificationEvent, FALSE);
    KeInitializeEvent(&Stats.stop, NotificationEvent, FALSE);
    status = PxCreateThread(StatsThread, nullptr);
    if (!NT_SUCCESS(status)) {
        CloseKeys();
        return status;
    }
    // Once the thread holds its own object, StatsStop can wait for its end.
    KeWaitForSingleObject(&Stats.started, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}

void StatsStop() {
    if (Stats.thread == nullptr) {
        return;
    }
    KeSetEvent(&Stats.stop, 0, FALSE);
    KeWaitForSingleObject(Stats.thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(Stats.thread);
    Stats.thread = nullptr;
    WriteLifetime();
    CloseKeys();
}
