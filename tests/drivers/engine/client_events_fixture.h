// A client of volume events for tests: a thread of a user process that registers itself
// with the engine and records every event delivered to it by user APC.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "volume/volume_handles.h"
#include "nt/kernel.h"
#include "protocol/client_events.h"

struct Received {
    std::mutex lock;
    std::vector<std::pair<TvVolumeHandle, ULONG>> events;
    bool Has(TvVolumeHandle handle, ULONG code) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto &event : events) {
            if (event.first == handle && event.second == code) {
                return true;
            }
        }
        return false;
    }
};
inline Received gReceived;

inline void OnEvent(PVOID handle, PVOID code, PVOID third) {
    std::lock_guard<std::mutex> hold(gReceived.lock);
    EXPECT_EQ(third, nullptr);
    gReceived.events.emplace_back((TvVolumeHandle)(ULONG_PTR)handle, (ULONG)(ULONG_PTR)code);
}

// A thread of a user process that registers itself and waits alertably until told to end.
struct ClientThread {
    explicit ClientThread(PEPROCESS process, bool unregister = true) {
        std::promise<NTSTATUS> registered;
        auto ready = registered.get_future();
        worker = std::thread([this, process, unregister, &registered] {
            EXPECT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
            self = KeGetCurrentThread();
            ObReferenceObject(self);
            TvRegisterClientRequest request = {(ULONGLONG)(ULONG_PTR)NtCurrentThread(), (ULONGLONG)(ULONG_PTR)OnEvent};
            registered.set_value(VolRegisterClient(&request, sizeof(request), UserMode));
            while (!stop) {
                LARGE_INTEGER wait;
                wait.QuadPart = -20 * 10000LL;
                KeDelayExecutionThread(UserMode, TRUE, &wait);
            }
            if (unregister) {
                request.ApcRoutine = 0;
                unregistered = VolRegisterClient(&request, sizeof(request), UserMode);
            }
            tvnt::LeaveUserProcess();
        });
        status = ready.get();
    }
    void Finish() {
        stop = true;
        worker.join();
        ObDereferenceObject(self);
    }
    std::thread worker;
    std::atomic<bool> stop{false};
    PKTHREAD self = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    NTSTATUS unregistered = STATUS_UNSUCCESSFUL;
};
