// Setting the calling thread's previous mode (what ExGetPreviousMode reports) for a
// scope: a Zw routine called by kernel code on a user thread is a KernelMode request,
// and the open path sets UserMode for what arrives from a user process. Private to the
// kernel library.
#pragma once

#include "internal/ke.h"

namespace tvnt::internal {

class PreviousModeScope {
public:
    explicit PreviousModeScope(KPROCESSOR_MODE mode) : Thread(KiCurrentThread()), Saved(Thread->PreviousMode) {
        Thread->PreviousMode = mode;
    }
    ~PreviousModeScope() { Thread->PreviousMode = Saved; }
    PreviousModeScope(const PreviousModeScope &) = delete;
    PreviousModeScope &operator=(const PreviousModeScope &) = delete;

private:
    PKTHREAD Thread;
    KPROCESSOR_MODE Saved;
};

} // namespace tvnt::internal
