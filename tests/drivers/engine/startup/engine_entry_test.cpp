// Driver entry's failure path: a start that fails part-way leaves no control device, no
// thread and no pool behind, and the next start works.
#include "engine_driver_fixture.h"

namespace {

class EngineEntryTest : public EngineDriverTest {
protected:
    EngineEntryTest() : EngineDriverTest(50.0, false) {}

    static NTSTATUS OpenControlDevice() {
        ControlReply reply = Control(IOCTL_TV_GET_SETTINGS, {}, 4);
        return reply.Status;
    }
};

// Without the port driver the engine waits for it 60 times 500 ms, then gives up.
TEST_F(EngineEntryTest, NoPortDriverFailsTheStart) {
    ULONGLONG start = KeQueryInterruptTime();
    StartEngine(STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_GE(KeQueryInterruptTime() - start, 59ull * 5000000);
    EXPECT_EQ(OpenControlDevice(), STATUS_OBJECT_NAME_NOT_FOUND);
    StartPort();
    StartEngine();
    EXPECT_EQ(OpenControlDevice(), STATUS_SUCCESS);
}

// Every allocation of the start fails once in turn; each failed start undoes itself.
TEST_F(EngineEntryTest, EachFailedAllocationUndoesTheStart) {
    StartPort();
    for (ULONG n = 1;; ++n) {
        SCOPED_TRACE(n);
        tvnt::FailPoolAllocationAfter(n);
        NTSTATUS status =
            tvnt::IoLoadDriver(u"TvEngine", EngDriverEntry,
                               u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvEngine", &engine_);
        tvnt::FailPoolAllocationAfter(0);
        if (NT_SUCCESS(status)) {
            KeWaitForSingleObject(&EngState.startupDone, Executive, KernelMode, FALSE, nullptr);
            EXPECT_EQ(OpenControlDevice(), STATUS_SUCCESS);
            break;
        }
        engine_ = nullptr;
        EXPECT_EQ(OpenControlDevice(), STATUS_OBJECT_NAME_NOT_FOUND);
        // A fresh kernel tells what the failed start left behind.
        StopKernel();
        if (HasFailure()) {
            break;
        }
        BootKernel();
        StartPort();
    }
}

} // namespace
