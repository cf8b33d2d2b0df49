// What every tvapi test shares: request records built byte by byte, the event callback and
// what it saw, and the fixture that connects once to the stand-in engine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <windows.h>

#include "fake_engine.h"
#include "tvapi.h"
#include "tvwin32/inproc_kernel.h"

namespace tvapi_test {

using Bytes = std::vector<UCHAR>;

struct Builder {
    Bytes Out;
    template <typename T> Builder &Put(T value) {
        size_t at = Out.size();
        Out.resize(at + sizeof(T));
        std::memcpy(Out.data() + at, &value, sizeof(T));
        return *this;
    }
    Builder &Wide(const char16_t *text) {
        for (; *text; ++text)
            Put<USHORT>(*text);
        return *this;
    }
    Builder &Ansi(const char *text) {
        for (; *text; ++text)
            Put<UCHAR>(*text);
        return *this;
    }
};

// Events the callback saw, in order.
struct EventLog {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<TvVolumeHandle, ULONG>> Seen;

    bool WaitFor(size_t count) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(5), [&] { return Seen.size() >= count; });
    }
};
inline EventLog Events;

inline ULONG Callback(TvVolumeHandle handle, ULONG event) {
    std::lock_guard lock(Events.Lock);
    Events.Seen.push_back({handle, event});
    Events.Changed.notify_all();
    return 0;
}

inline ULONG OtherCallback(TvVolumeHandle, ULONG) {
    return 0;
}

class TvapiTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fake_engine::Loaded()) {
            // The first connection: no engine yet, then the engine appears.
            EXPECT_FALSE(TvapiInitialize(nullptr));
            EXPECT_FALSE(TvapiInitialize(Callback));
            EXPECT_EQ(TvapiGetErrorCode(), (ULONG)ERROR_FILE_NOT_FOUND);
            ASSERT_EQ(fake_engine::Load(), STATUS_SUCCESS);
            ASSERT_TRUE(TvapiInitialize(Callback));
            EXPECT_TRUE(TvapiInitialize(OtherCallback)); // the first callback stays
            EXPECT_EQ(fake_engine::ClientCount(), 1u);
        }
        fake_engine::Reset();
        tvwin32::TakeShellNotices();
        std::lock_guard lock(Events.Lock);
        Events.Seen.clear();
    }

    // A volume this process created, so it is cached.
    TvVolumeHandle Create(ULONGLONG size = 1 << 20) {
        TvCreateResult result{};
        EXPECT_TRUE(TvapiCreateMemoryVolume(size, nullptr, 0, &result));
        fake_engine::TakeRequests();
        return result.Handle;
    }

    // A call that succeeds by sending the engine exactly one request: its code, its input
    // bytes and the room it gives the reply.
    static void ExpectRequest(const std::function<BOOL8()> &call, ULONG code, const Bytes &input, ULONG outputLength) {
        fake_engine::TakeRequests();
        EXPECT_TRUE(call()) << TvapiGetErrorCode();
        auto requests = fake_engine::TakeRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Code, code);
        EXPECT_EQ(requests[0].Input, input);
        EXPECT_EQ(requests[0].OutputLength, outputLength);
        EXPECT_EQ(requests[0].Status, STATUS_SUCCESS);
    }

    // A call's result, the last error it leaves and whether it reached the engine at all.
    static void ExpectOutcome(const std::function<BOOL8()> &call, BOOL8 result, ULONG error, bool sends) {
        fake_engine::TakeRequests();
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(call(), result);
        EXPECT_EQ(TvapiGetErrorCode(), error);
        EXPECT_EQ(!fake_engine::TakeRequests().empty(), sends);
    }

    static std::vector<ULONG> Codes(const std::vector<fake_engine::Request> &requests) {
        std::vector<ULONG> codes;
        for (auto &r : requests)
            codes.push_back(r.Code);
        return codes;
    }
};

} // namespace tvapi_test
