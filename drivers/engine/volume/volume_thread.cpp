/*
 * Runs one system thread per volume, which serves the volume's queued IRPs, watches its autoflush
 * timer and answers control requests. VolSendRequest passes a request in through fields of the
 * volume and blocks until requestDone is set. Saves and removals go to work items, so the thread
 * can go on serving IRPs while they run. Removal dismounts first and deletes the device only on
 * success; ending the thread is a separate request.
 */
#include "volume/volume_thread.h"

#include "image/backend.h"
#include "store/system_thread.h"
#include "device.h"
#include "store/exfat_reclaim.h"
#include "fs_control.h"
#include "ioctl.h"
#include "volume/partition_walk.h"
#include "volume/irp_queue.h"
#include "volume/port_disk.h"
#include "protocol/client_events.h"
#include "volume/volume.h"
#include "volume/volume_device.h"
#include "volume/volume_handles.h"
#include "work.h"

// While this is null, VolSaveImage answers STATUS_NOT_SUPPORTED for a volume with a backend.
VOL_SAVE_IMAGE_ROUTINE VolSaveImageHook = nullptr;

namespace {

// Longest autoflush period whose milliseconds fit a LONG.
constexpr ULONG kMaxAutoflushSeconds = 2147483;

void ArmAutoflush(TvVolume *volume) {
    // 2147483 s gives 2147483000 ms, which fits a LONG; one second more would not. Period 0 or a
    // longer one leaves the timer unarmed.
    if (volume->autoflushPeriod != 0 && volume->autoflushPeriod <= kMaxAutoflushSeconds) {
        PxSetTimer(&volume->autoflushTimer, (LONG)(volume->autoflushPeriod * 1000u));
    }
}

// Owns the reference OnAutoflushTimer took and drops it last. The timer is armed again only after
// the save, failed or not, so the period runs from the save's end: with 60 s and a save of 5 s,
// saves start about 65 s apart.
void VolAutoflushWorkItem(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    VolNotifyClients(volume, TV_EVENT_AUTO_SAVE_STARTS, TRUE);
    VolSaveImage(volume, volume->saveFlags | TV_SAVE_AUTOMATIC); // a failure is counted in the statistics
    VolNotifyClients(volume, TV_EVENT_AUTO_SAVE_ENDED, TRUE);
    KeWaitForSingleObject(&volume->timerMutex, Executive, KernelMode, FALSE, nullptr);
    ArmAutoflush(volume);
    KeReleaseMutex(&volume->timerMutex, FALSE);
    VolRelease(volume);
}

void OnAutoflushTimer(TvVolume *volume) {
    KeWaitForSingleObject(&volume->timerMutex, Executive, KernelMode, FALSE, nullptr);
    // The reference keeps the volume alive until the work item has run. When none can be had the
    // volume is released, and the timer stays cancelled.
    BOOLEAN referenced = VolTryReference(volume);
    KeCancelTimer(&volume->autoflushTimer);
    if (referenced && !NT_SUCCESS(PxQueueWorkItem(VolAutoflushWorkItem, volume))) {
        // No work item will arm the timer now, so it is done here and the save is tried again a
        // period later.
        ArmAutoflush(volume);
        KeReleaseMutex(&volume->timerMutex, FALSE);
        // The mutex is part of the volume, so it is let go before the reference is.
        VolRelease(volume);
        return;
    }
    KeReleaseMutex(&volume->timerMutex, FALSE);
}

// A forced dismount skips the lock (which open files would refuse); a sharing violation
// is retried for about two seconds.
NTSTATUS DismountWithRetries(PCUNICODE_STRING name, BOOLEAN forced) {
    NTSTATUS status = STATUS_SUCCESS;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Twenty tries have 19 pauses between them, 1.9 s in all.
        if (attempt != 0 && KeGetCurrentIrql() < DISPATCH_LEVEL) {
            LARGE_INTEGER pause;
            pause.QuadPart = -1000000; // 100 ms
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
        status = PxDismountVolumeByName(name, forced);
        if (status != STATUS_SHARING_VIOLATION) {
            break;
        }
    }
    return status;
}

// One partition volume of a port disk: dismounted (by force when the context is not null)
// and, unless dynamic, set offline.
NTSTATUS VolLockAndDismountCallback(TvVolume *, PVOID context, ULONG, ULONG, PDEVICE_OBJECT partition,
                                    PCUNICODE_STRING name, PCUNICODE_STRING, const DiskPartitionSummary *) {
    NTSTATUS status = DismountWithRetries(name, context != nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR dynamic = FALSE;
    // A partition whose kind cannot be read is treated like a dynamic one: dismounted, left online
    // and reported as a success.
    if (!NT_SUCCESS(DiskIsDynamicVolume(partition, &dynamic)) || dynamic) {
        return STATUS_SUCCESS;
    }
    return PxSendIoctl(partition, 0, IOCTL_VOLUME_OFFLINE, nullptr, 0, nullptr, 0, nullptr);
}

// Runs as a work item because a dismount can cause I/O on this very volume, which the volume's
// thread must be free to serve.
void VolRemoveThread(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    if (volume->backend != nullptr) {
        StoreReclaimStop(volume->backend->store);
    }
    NTSTATUS status;
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        // The volume pointer is only a non-null mark for force; the callback does not read through
        // it.
        status = VolForEachDiskVolume(volume, VolLockAndDismountCallback, volume->forcedRemoval ? volume : nullptr);
    } else {
        status = DismountWithRetries(volume->deviceName, volume->forcedRemoval);
    }
    if (NT_SUCCESS(status)) {
        VolClearState(volume, TV_STATE_LISTED);
        if (volume->forcedRemoval) {
            VolSetState(volume, VOL_STATE_FORCED_REMOVAL);
        }
        status = VolDeleteDevice(volume);
    }
    // The result goes in before the event, since the sender reads it as soon as it wakes.
    volume->requestResult = status;
    KeSetEvent(&volume->requestDone, IO_NO_INCREMENT, FALSE);
}

// One wake can stand for several IRPs, so the queue is drained until it yields no more.
void ServeQueue(TvVolume *volume) {
    for (;;) {
        PIRP irp = nullptr;
        BOOLEAN cancelled = FALSE;
        if (VolCsqRemoveNextIrp(volume->irpQueue, &irp, &cancelled) != STATUS_SUCCESS || irp == nullptr) {
            return;
        }
        if (cancelled) {
            irp->IoStatus.Status = STATUS_CANCELLED;
            irp->IoStatus.Information = 0;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        } else {
            VolServeIrp(volume, irp);
        }
    }
}

VOID VolIoThread(PVOID context) {
    auto *volume = static_cast<TvVolume *>(context);
    KeSetPriorityThread(KeGetCurrentThread(), 16);
    PVOID objects[2] = {&volume->wakeEvent, &volume->autoflushTimer};
    for (;;) {
        NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (wait == STATUS_WAIT_0) {
            ServeQueue(volume);
        } else if (wait == STATUS_WAIT_1) {
            OnAutoflushTimer(volume);
        }
        // Requests and IRPs share the wake event, so the state flag, not the wait result, tells
        // whether a request is pending.
        if ((VolState(volume) & TV_STATE_THREAD_REQUEST) == 0) {
            continue;
        }
        // Cleared before the answer: once requestDone is set the next sender may raise the flag
        // again, and a later clear would lose that request and leave its sender waiting.
        VolClearState(volume, TV_STATE_THREAD_REQUEST);
        if (volume->requestCode == VOL_REQUEST_REMOVE) {
            // Once queued, the work item sets requestDone; if queueing fails, the thread must
            // answer itself or the sender would wait forever.
            if (!NT_SUCCESS(PxQueueWorkItem(VolRemoveThread, volume))) {
                volume->requestResult = STATUS_INSUFFICIENT_RESOURCES;
                KeSetEvent(&volume->requestDone, IO_NO_INCREMENT, FALSE);
            }
        } else if (volume->requestCode == VOL_REQUEST_EXIT) {
            // IRPs still parked are completed by the queue's destruction.
            VolClearState(volume, TV_STATE_THREAD_RUNS);
            // TV_STATE_THREAD_RUNS is already clear, so a sender still waiting for requestMutex
            // gives up instead of waiting on an ended thread.
            volume->requestResult = STATUS_SUCCESS;
            KeSetEvent(&volume->requestDone, IO_NO_INCREMENT, FALSE);
            break;
        } else {
            volume->requestResult = STATUS_INVALID_PARAMETER;
            KeSetEvent(&volume->requestDone, IO_NO_INCREMENT, FALSE);
        }
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

} // namespace

NTSTATUS VolStartThread(TvVolume *volume) {
    NTSTATUS status = StoreStartSystemThread(VolIoThread, volume, &volume->threadHandle, &volume->thread);
    // The handle, not the status, tells whether a thread was started.
    if (volume->threadHandle == nullptr) {
        return status;
    }
    // Set before the failure check, because VolStopThread goes through VolSendRequest, which
    // refuses a volume without this state.
    VolSetState(volume, TV_STATE_THREAD_RUNS);
    if (!NT_SUCCESS(status)) {
        // Started but not referenced: end it again, the creation fails.
        VolStopThread(volume);
    }
    return status;
}

BOOLEAN VolOnOwnThread(const TvVolume *volume) {
    return volume->thread != nullptr && volume->thread == (PVOID)KeGetCurrentThread();
}

NTSTATUS VolSendRequest(TvVolume *volume, ULONG code) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The volume's thread would wait here for an answer only it can give.
    if (VolOnOwnThread(volume) || (VolState(volume) & TV_STATE_THREAD_RUNS) == 0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // All senders share one code, one result and one event, so the mutex is held until the result
    // has been read.
    KeWaitForSingleObject(&volume->requestMutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status;
    if ((VolState(volume) & TV_STATE_THREAD_RUNS) == 0) {
        status = STATUS_INVALID_DEVICE_STATE; // ended while this request waited its turn
    } else {
        // The code is stored before the flag and the flag before the wake, so the thread finds
        // both in place.
        volume->requestCode = code;
        VolSetState(volume, TV_STATE_THREAD_REQUEST);
        KeSetEvent(&volume->wakeEvent, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&volume->requestDone, Executive, KernelMode, FALSE, nullptr);
        status = volume->requestResult;
    }
    KeReleaseMutex(&volume->requestMutex, FALSE);
    return status;
}

NTSTATUS VolStopThread(TvVolume *volume) {
    NTSTATUS status = VolSendRequest(volume, VOL_REQUEST_EXIT);
    // Joined only after the thread has agreed to exit; on a refusal the handle and thread pointer
    // stay as they are.
    if (NT_SUCCESS(status)) {
        StoreJoinSystemThread(&volume->threadHandle, &volume->thread);
    }
    return status;
}

NTSTATUS VolDeleteDevice(TvVolume *volume) {
    if ((VolState(volume) & TV_STATE_PORT_DISK) != 0) {
        if (volume->device != nullptr) {
            // tvport answers once no call of it for the disk runs any more: only then may
            // its reference go, and with it perhaps the volume.
            VolSetState(volume, TV_STATE_REMOVAL_3);
            NTSTATUS status = VolPortRemoveDisk(volume);
            if (!NT_SUCCESS(status)) {
                // The device pointer and its reference are kept on failure, so the removal can be
                // asked for again.
                VolClearState(volume, TV_STATE_REMOVAL_3);
                return status;
            }
            volume->device = nullptr; // tvport's, and going
            VolSetState(volume, VOL_STATE_DEVICE_DELETED);
            // A caller that goes on using the volume, as VolRemoveThread does, relies on a
            // reference held elsewhere.
            VolRelease(volume);
            return STATUS_SUCCESS;
        }
    } else {
        // Of two callers at once only one gets the pointer, so the device is deleted once.
        auto *device = static_cast<PDEVICE_OBJECT>(InterlockedExchangePointer((PVOID *)&volume->device, nullptr));
        if (device != nullptr) {
            VolumeDeviceContext *context = VolDeviceContext(device);
            if (context != nullptr) {
                // Later calls find no volume, and the rundown waits out those already inside. The
                // device must outlive that wait, and the caller must not hold this protection
                // itself.
                InterlockedExchangePointer((PVOID *)&context->volume, nullptr);
                ExWaitForRundownProtectionRelease(&context->rundown);
            }
            IoUnregisterShutdownNotification(device);
            PxDetachDelete(&device);
        }
    }
    VolSetState(volume, VOL_STATE_DEVICE_DELETED);
    return STATUS_SUCCESS;
}

NTSTATUS VolSaveImage(TvVolume *volume, ULONG saveFlags) {
    if (volume->backend == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return VolSaveImageHook != nullptr ? VolSaveImageHook(volume, saveFlags) : STATUS_NOT_SUPPORTED;
}
