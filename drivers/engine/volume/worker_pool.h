// The engine-wide I/O worker pool: one kernel queue served by a few threads at priority 31
// that carry out large reads and writes on memory stores in parallel. Smaller transfers,
// and every transfer on other backends, run on the requesting thread.
#pragma once

#include <ntddk.h>

#include "pool.h"

struct TvVolume;
struct TvBackend;

#define TV_TAG_WORK_ITEM PxTag("TVwi")
#define TV_TAG_WORKER_THREADS PxTag("TVwp")
#define TV_TAG_TOPOLOGY PxTag("POca")

// Work item kinds.
#define VOL_WORKER_KIND_READ 1u
#define VOL_WORKER_KIND_WRITE 2u
#define VOL_WORKER_KIND_STOP 0x80000000u

#define VOL_WORKER_MIN_TRANSFER 0x4000u // transfers of this many bytes and more go to the workers
#define VOL_WORKER_DEFAULT_THREADS 8u   // "MaxWorkerThreads" when the value is missing
#define VOL_WORKER_MAX_THREADS 64u

// Pool states.
#define VOL_WORKER_POOL_NOT_STARTED 0u
#define VOL_WORKER_POOL_STARTING 1u
#define VOL_WORKER_POOL_RUNNING 2u

// Carries out one read or write (kind 1 or 2) and completes the request (VolDispReadBuffer /
// VolDispWriteBuffer).
typedef NTSTATUS (*VOL_WORKER_TRANSFER_ROUTINE)(TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind);
// Drops the volume reference a transfer carries (VolReleaseTransfer).
typedef VOID (*VOL_WORKER_RELEASE_ROUTINE)(TvVolume *volume);

typedef struct _VolWorkerPoolRoutines {
    VOL_WORKER_TRANSFER_ROUTINE transfer;
    VOL_WORKER_RELEASE_ROUTINE release;
} VolWorkerPoolRoutines;

// Starts the pool once per engine lifetime (first volume creation); later calls return at
// once while it runs. maxWorkerThreads is the "MaxWorkerThreads" value, null when missing
// (8; 0 counts as 1, more than 64 as 64). The routines stay registered after a stop, so a
// request refused later still has its volume reference dropped. A failed start leaves the
// pool not started and may be retried; it returns the failure.
NTSTATUS VolWorkerPoolStart(const VolWorkerPoolRoutines *routines, const ULONG *maxWorkerThreads);

// The worker count the topology gives: one per physical core of group 0 (only cores of the
// highest efficiency class when they differ), at most maxWorkerThreads (already clamped),
// at least 1. *affinity receives the lowest logical processor of every counted core (0 when
// the topology could not be read). Used by VolWorkerPoolStart.
ULONG VolWorkerCountFromTopology(ULONG maxWorkerThreads, KAFFINITY *affinity, BOOLEAN *heterogeneous);

// The worker count while the pool runs and accepts work; 0 otherwise.
ULONG VolWorkerPoolActiveCount();

// The read and write path of an engine-owned volume device (after the volume reference was
// taken): a transfer of 16 KiB and more on a memory store goes to the workers when the pool
// runs with more than one worker (STATUS_PENDING); anything else runs here. Either way the
// request is completed and the volume reference dropped exactly once.
NTSTATUS VolWorkerSubmitTransfer(TvVolume *volume, TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind);

// Queues one transfer for the workers: marks the request pending and returns STATUS_PENDING.
// When the pool does not run or is stopping (STATUS_DEVICE_NOT_READY), or no work item can
// be had (STATUS_INSUFFICIENT_RESOURCES), drops the volume reference and completes the
// request with that status, Information 0, and returns it.
NTSTATUS VolWorkerQueueIrp(TvVolume *volume, TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind);

// Stops the pool: no new work, waits for every worker, completes requests still queued with
// STATUS_DEVICE_REMOVED. Safe when the pool never started. PASSIVE_LEVEL.
VOID VolWorkerStopAll();
