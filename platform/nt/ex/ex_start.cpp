// Executive start and stop: the system worker threads, and the pool's leak report.
#include <cstdio>

#include "internal/components.h"
#include "internal/ob.h"
#include "nt/kernel.h"

namespace tvnt::internal {

NTSTATUS ExStartWorkers();
void ExStopWorkers();

NTSTATUS ExStart(const BootOptions &options) {
    return ExStartWorkers();
}

SIZE_T ExStop() {
    ExStopWorkers();
    if (SIZE_T handles = ObOpenHandleCount())
        std::fprintf(stderr, "kernel handles still open at shutdown: %zu\n", handles);
    return ReportPoolLeaks();
}

} // namespace tvnt::internal
