// A kernel booted for one test, at a clock rate the test chooses.
#pragma once

#include <gtest/gtest.h>

#include "ntddk.h"
#include "nt/kernel.h"

class KernelTest : public ::testing::Test {
protected:
    virtual double ClockRate() const { return 1.0; }

    void SetUp() override {
        tvnt::BootOptions options;
        options.ClockRate = ClockRate();
        ASSERT_EQ(tvnt::Boot(options), STATUS_SUCCESS);
    }

    void TearDown() override { EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked"; }
};

// A relative timeout in milliseconds of kernel time.
inline LARGE_INTEGER Milliseconds(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

#include <functional>
#include <vector>

// Runs a function on a new system thread; returns the referenced thread object.
inline VOID RunFunction(PVOID context) {
    (*static_cast<std::function<void()> *>(context))();
}

inline PKTHREAD StartSystemThread(std::function<void()> *body) {
    HANDLE handle = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, RunFunction, body)))
        return nullptr;
    PVOID object = nullptr;
    ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr);
    ZwClose(handle);
    return static_cast<PKTHREAD>(object);
}

inline void JoinThread(PKTHREAD thread) {
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
}

// Runs each body on a system thread of its own and waits until all have ended.
inline void RunOnSystemThreads(std::vector<std::function<void()>> &bodies) {
    std::vector<PKTHREAD> threads;
    for (auto &body : bodies)
        threads.push_back(StartSystemThread(&body));
    for (PKTHREAD thread : threads) {
        ASSERT_NE(thread, nullptr);
        JoinThread(thread);
    }
}
