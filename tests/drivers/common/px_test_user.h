// A logon session with one user process for the library's tests: the test thread can run
// as a thread of that process.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

struct PxTestUser {
    LUID LogonId{};
    PEPROCESS Process = nullptr;

    PxTestUser(ULONG uid, ULONG session) {
        tvnt::LogonIdentity identity;
        identity.Uid = uid;
        identity.SessionId = session;
        EXPECT_EQ(tvnt::CreateLogonSession(identity, &LogonId), STATUS_SUCCESS);
        EXPECT_EQ(tvnt::CreateUserProcess(LogonId, &Process), STATUS_SUCCESS);
    }
    ~PxTestUser() {
        if (Process != nullptr)
            ObDereferenceObject(Process);
        tvnt::EndLogonSession(LogonId);
    }
    PxTestUser(const PxTestUser &) = delete;
    PxTestUser &operator=(const PxTestUser &) = delete;

    void Run(const std::function<void()> &body) {
        ASSERT_EQ(tvnt::EnterUserProcess(Process), STATUS_SUCCESS);
        body();
        tvnt::LeaveUserProcess();
    }
};
