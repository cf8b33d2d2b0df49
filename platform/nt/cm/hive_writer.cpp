/*
 * Saves the hive in the background by comparing two counters. CmMarkDirty raises gChanges and
 * wakes WriterLoop, which waits a moment and calls CmFlushHive; that sets gSaved to the count its
 * snapshot covered. Locks are taken in the order gSaveLock, CmLock, gWakeLock, and CmMarkDirty may
 * run with CmLock held.
 */
#include "cm/hive_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cm/hive.h"
#include "cm/hive_file.h"

namespace tvnt::internal {
namespace {

// Changes within this time after the first one go out in one write.
constexpr auto kWriteBehind = std::chrono::milliseconds(200);

std::string gFolder;
std::atomic<ULONGLONG> gChanges{0};
std::atomic<ULONGLONG> gSaved{0}; // written under gSaveLock

std::mutex gSaveLock;
std::mutex gWakeLock;
std::condition_variable gWake;
bool gStop = false;
std::thread gWriter;

void WriterLoop() {
    std::unique_lock lock(gWakeLock);
    while (!gStop) {
        gWake.wait(lock, [] { return gStop || gChanges.load() != gSaved; });
        if (gStop)
            break;
        gWake.wait_for(lock, kWriteBehind, [] { return gStop; });
        // CmFlushHive takes CmLock, whose holder may be waiting for gWakeLock in CmMarkDirty;
        // keeping it here could deadlock.
        lock.unlock();
        if (!NT_SUCCESS(CmFlushHive())) {
            // Try again later; the changes stay marked.
            lock.lock();
            gWake.wait_for(lock, std::chrono::seconds(1), [] { return gStop; });
            continue;
        }
        lock.lock();
    }
}

} // namespace

void CmMarkDirty() {
    gChanges.fetch_add(1);
    if (!gFolder.empty()) {
        std::lock_guard guard(gWakeLock);
        gWake.notify_one();
    }
}

NTSTATUS CmFlushHive() {
    std::lock_guard save(gSaveLock);
    if (gFolder.empty())
        return STATUS_SUCCESS;
    std::vector<UCHAR> bytes;
    ULONGLONG changes;
    {
        std::lock_guard guard(CmLock());
        // Read under the same lock as the tree, so count and bytes match. If the snapshot sees 5
        // and a change makes it 6 during the write, gSaved becomes 5 and the loop saves again.
        changes = gChanges.load();
        if (changes == gSaved || !CmRoot())
            return STATUS_SUCCESS;
        bytes = CmSerializeHive(*CmRoot());
    }
    if (!CmWriteHiveFile(gFolder, bytes)) {
        std::fprintf(stderr, "tvnt: registry: cannot save the hive in %s: %s\n", gFolder.c_str(), std::strerror(errno));
        return STATUS_REGISTRY_IO_FAILED;
    }
    gSaved = changes;
    return STATUS_SUCCESS;
}

void CmStartWriter(const std::string &folder) {
    {
        std::lock_guard save(gSaveLock);
        gFolder = folder;
        gSaved = gChanges.load();
    }
    gStop = false;
    if (!folder.empty())
        gWriter = std::thread(WriterLoop);
}

void CmStopWriter() {
    {
        std::lock_guard guard(gWakeLock);
        gStop = true;
        gWake.notify_one();
    }
    if (gWriter.joinable())
        gWriter.join();
    // The loop leaves on gStop without saving, so changes still pending are written here.
    CmFlushHive();
    std::lock_guard save(gSaveLock);
    gFolder.clear();
}

} // namespace tvnt::internal
