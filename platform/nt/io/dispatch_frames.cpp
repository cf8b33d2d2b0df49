// Dispatch frames: which dispatch routines are running on which stack locations, for the
// rule that a routine returning STATUS_PENDING has its location marked pending
// (IoMarkIrpPending) by the time the request completes there. When the routine returns,
// the request may already be complete (maybe on another thread, maybe freed since): then
// the completion recorded the mark in the frame's slot. When it is not complete and not
// marked yet, the mark may still come from a completion routine (the usual
// forward-and-mark pattern), so the slot stays behind for the completion at that location,
// which gives the verdict.
//
// A frame is one word in a table of slots (the location's address and three state bits),
// claimed and released with compare-exchange near the location's hash, so a request takes
// no lock. Whoever changes a slot's word owns the change: the completion never touches the
// dispatching thread's stack, and the dispatching thread never touches the IRP once its
// routine returned. When every slot near a hash is taken (many requests pending at once),
// the frame goes on a locked list, which the completions look at only while it has any.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "internal/ke.h"
#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// A slot's word: the location's address with these bits in its low bits (stack
// locations are 8-aligned).
constexpr uintptr_t kCompleted = 1; // the completion passed the location while the routine ran
constexpr uintptr_t kMarked = 2;    // ... and found the location marked pending
constexpr uintptr_t kAwaiting = 4;  // the routine returned STATUS_PENDING before anything came
constexpr uintptr_t kBits = 7;

constexpr size_t kSlots = 4096;
constexpr size_t kWindow = 8; // slots a location may take, from its hash on

struct alignas(64) SlotLine {
    std::atomic<uintptr_t> Words[8];
};
SlotLine Table[kSlots / 8];

std::atomic<uintptr_t> &Slot(size_t index) {
    index %= kSlots;
    return Table[index / 8].Words[index % 8];
}

size_t HashOf(PIO_STACK_LOCATION location) {
    auto value = reinterpret_cast<uintptr_t>(location) / sizeof(IO_STACK_LOCATION);
    return (value * 0x9E3779B97F4A7C15ull) >> 52; // 12 bits: kSlots
}

// Frames that found no free slot, and their verdicts waiting for a completion.
struct Awaiting {
    PIO_STACK_LOCATION Location;
    Awaiting *Next;
};
std::mutex OverflowLock;
IoDispatchFrame *OverflowFrames = nullptr;
Awaiting *OverflowVerdicts = nullptr;
std::atomic<size_t> OverflowCount{0}; // frames and verdicts on the lists

bool Marked(PIO_STACK_LOCATION location) {
    return (location->Control & SL_PENDING_RETURNED) != 0;
}

[[noreturn]] void PendingNotMarked(PIRP irp, PDEVICE_OBJECT device) {
    KiBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x229, (ULONG_PTR)irp, (ULONG_PTR)device, 0,
               "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending");
}

uintptr_t KeyOf(PIO_STACK_LOCATION location) {
    return reinterpret_cast<uintptr_t>(location);
}

void EnterOverflow(IoDispatchFrame &frame) {
    std::lock_guard guard(OverflowLock);
    frame.Next = OverflowFrames;
    OverflowFrames = &frame;
    OverflowCount.fetch_add(1);
}

void LeaveOverflow(IoDispatchFrame &frame, PIRP irp, NTSTATUS status) {
    std::lock_guard guard(OverflowLock);
    for (IoDispatchFrame **link = &OverflowFrames; *link != nullptr; link = &(*link)->Next)
        if (*link == &frame) {
            *link = frame.Next;
            break;
        }
    OverflowCount.fetch_sub(1);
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
    OverflowVerdicts = new Awaiting{frame.Location, OverflowVerdicts};
    OverflowCount.fetch_add(1);
}

void NoteOverflowCompletion(PIRP irp, PIO_STACK_LOCATION location) {
    std::lock_guard guard(OverflowLock);
    for (IoDispatchFrame *frame = OverflowFrames; frame != nullptr; frame = frame->Next)
        if (frame->Location == location && !frame->Completed) {
            frame->Completed = true;
            frame->Marked = Marked(location);
        }
    for (Awaiting **link = &OverflowVerdicts; *link != nullptr;) {
        Awaiting *waiting = *link;
        if (waiting->Location != location) {
            link = &waiting->Next;
            continue;
        }
        *link = waiting->Next;
        delete waiting;
        OverflowCount.fetch_sub(1);
        if (!Marked(location))
            PendingNotMarked(irp, location->DeviceObject);
    }
}

} // namespace

void IoEnterDispatch(IoDispatchFrame &frame) {
    size_t hash = HashOf(frame.Location);
    for (size_t i = 0; i < kWindow; ++i) {
        uintptr_t empty = 0;
        if (Slot(hash + i).compare_exchange_strong(empty, KeyOf(frame.Location), std::memory_order_acq_rel)) {
            frame.Slot = hash + i;
            return;
        }
    }
    frame.Slot = IoDispatchFrame::kNoSlot;
    EnterOverflow(frame);
}

void IoLeaveDispatch(IoDispatchFrame &frame, PIRP irp, NTSTATUS status) {
    if (frame.Slot == IoDispatchFrame::kNoSlot) {
        LeaveOverflow(frame, irp, status);
        return;
    }
    std::atomic<uintptr_t> &slot = Slot(frame.Slot);
    uintptr_t word = slot.load(std::memory_order_acquire);
    for (;;) {
        if (status != STATUS_PENDING || (word & kCompleted)) {
            slot.store(0, std::memory_order_release); // the completion has nothing more to do here
            if (status == STATUS_PENDING && !(word & kMarked))
                PendingNotMarked(irp, frame.Device); // the IRP may be gone
            return;
        }
        // Not completed here yet: the slot waits for the completion, which judges the mark.
        if (slot.compare_exchange_weak(word, word | kAwaiting, std::memory_order_acq_rel))
            return;
    }
}

void IoNoteCompletion(PIRP irp, PIO_STACK_LOCATION location) {
    uintptr_t key = KeyOf(location);
    size_t hash = HashOf(location);
    // Routines still running on the location (two share it when the upper one skipped its
    // own location) learn the mark. A reused IRP can be sent again while the routine of
    // its last use is still returning: that slot is already complete.
    for (size_t i = 0; i < kWindow; ++i) {
        std::atomic<uintptr_t> &slot = Slot(hash + i);
        uintptr_t word = slot.load(std::memory_order_acquire);
        while ((word & ~kBits) == key && !(word & kCompleted)) {
            if (word & kAwaiting) {
                if (slot.compare_exchange_weak(word, 0, std::memory_order_acq_rel)) {
                    if (!Marked(location))
                        PendingNotMarked(irp, location->DeviceObject);
                    break;
                }
            } else if (slot.compare_exchange_weak(word, word | kCompleted | (Marked(location) ? kMarked : 0),
                                                  std::memory_order_acq_rel)) {
                break;
            }
        }
    }
    if (OverflowCount.load(std::memory_order_acquire) != 0)
        NoteOverflowCompletion(irp, location);
}

} // namespace tvnt::internal
