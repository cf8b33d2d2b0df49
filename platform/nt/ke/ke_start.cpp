// Kernel start and stop: the clock rate, the System process, the timer and DPC threads.
#include "internal/components.h"
#include "internal/ke.h"

namespace tvnt::internal {

NTSTATUS KeStart(const BootOptions &options) {
    if (!(options.ClockRate > 0))
        return STATUS_INVALID_PARAMETER;
    KiSetClockRate(options.ClockRate);
    KiResetQueueHints();
    KiSystemProcess();
    KiStartDpcs();
    KiStartTimers();
    return STATUS_SUCCESS;
}

void KeStop() {
    KiStopTimers();
    KiStopDpcs();
    KiSetClockRate(1.0);
}

} // namespace tvnt::internal
