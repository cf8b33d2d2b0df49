// Dispatch frames: which dispatch routines are running on which stack locations, for the
// rule that a routine returning STATUS_PENDING has its location marked pending
// (IoMarkIrpPending) by the time the request completes there. When the routine returns,
// the request may already be complete (maybe on another thread, maybe freed since): then
// the completion recorded the mark in the frame. When it is not complete and not marked
// yet, the mark may still come from a completion routine (the usual forward-and-mark
// pattern), so the verdict waits for the completion at that location. Frames are kept in
// shards by location, so that requesters on different IRPs rarely meet on a lock.
#include <cstdint>

#include "internal/ke.h"
#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// A location whose routine returned STATUS_PENDING before anything marked it.
struct Awaiting {
    PIO_STACK_LOCATION Location;
    PIRP Irp;
    PDEVICE_OBJECT Device;
    Awaiting *Next;
};

struct alignas(64) Shard {
    std::mutex Lock;
    IoDispatchFrame *Frames = nullptr;
    Awaiting *Verdicts = nullptr;
};

Shard Shards[64];

Shard &ShardOf(PIO_STACK_LOCATION location) {
    auto value = reinterpret_cast<uintptr_t>(location);
    return Shards[(value / sizeof(IO_STACK_LOCATION)) % 64];
}

bool Marked(PIO_STACK_LOCATION location) {
    return (location->Control & SL_PENDING_RETURNED) != 0;
}

[[noreturn]] void PendingNotMarked(PIRP irp, PDEVICE_OBJECT device) {
    KiBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x229, (ULONG_PTR)irp, (ULONG_PTR)device, 0,
               "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending");
}

} // namespace

void IoEnterDispatch(IoDispatchFrame &frame) {
    Shard &shard = ShardOf(frame.Location);
    std::lock_guard guard(shard.Lock);
    frame.Next = shard.Frames;
    shard.Frames = &frame;
}

void IoLeaveDispatch(IoDispatchFrame &frame, PIRP irp, NTSTATUS status) {
    Shard &shard = ShardOf(frame.Location);
    std::lock_guard guard(shard.Lock);
    for (IoDispatchFrame **link = &shard.Frames; *link != nullptr; link = &(*link)->Next)
        if (*link == &frame) {
            *link = frame.Next;
            break;
        }
    if (status != STATUS_PENDING)
        return;
    if (frame.Completed) {
        if (!frame.Marked)
            PendingNotMarked(irp, frame.Device); // the IRP may be gone
        return;
    }
    // Not completed at this location yet: the completion must pass this lock first, so
    // the IRP still lives.
    if (Marked(frame.Location))
        return;
    shard.Verdicts = new Awaiting{frame.Location, irp, frame.Device, shard.Verdicts};
}

void IoNoteCompletion(PIO_STACK_LOCATION location) {
    Shard &shard = ShardOf(location);
    std::lock_guard guard(shard.Lock);
    // Routines still running on the location (two share it when the upper one skipped its
    // own location) learn the mark. A reused IRP can be sent again while the routine of
    // its last use is still returning: that frame is already complete.
    for (IoDispatchFrame *frame = shard.Frames; frame != nullptr; frame = frame->Next)
        if (frame->Location == location && !frame->Completed) {
            frame->Completed = true;
            frame->Marked = Marked(location);
        }
    for (Awaiting **link = &shard.Verdicts; *link != nullptr;) {
        Awaiting *waiting = *link;
        if (waiting->Location != location) {
            link = &waiting->Next;
            continue;
        }
        *link = waiting->Next;
        Awaiting verdict = *waiting;
        delete waiting;
        if (!Marked(location))
            PendingNotMarked(verdict.Irp, verdict.Device);
    }
}

} // namespace tvnt::internal
