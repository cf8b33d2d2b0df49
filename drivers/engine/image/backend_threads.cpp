/*
 * Starts the release thread before the exFAT reclaim thread and stops the two in reverse order.
 */
#include "image/backend_threads.h"

#include "image/backend.h"
#include "store/exfat_reclaim.h"
#include "store/release_thread.h"

void BackendStartThreads(TvBackend *backend) {
    StoreReleaseStart(backend);
    ReclaimStart(backend);
}

void BackendStopThreads(TvBackend *backend) {
    ReclaimStop(backend);
    StoreReleaseStop(backend);
}
