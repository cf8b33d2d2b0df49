// Client threads of a user process get volume events by user APC; only a process's own
// threads can be registered; the last release is safe on the volume's own thread.
#include "volume_fixture.h"

#include "client_events_fixture.h"

namespace {

class VolumeEventsTest : public VolumeTest {
protected:
    void SetUp() override {
        VolumeTest::SetUp();
        gReceived.events.clear();
        ASSERT_EQ(tvnt::CreateLogonSession({1000, 1, false}, &logon_), STATUS_SUCCESS);
        ASSERT_EQ(tvnt::CreateUserProcess(logon_, &process_), STATUS_SUCCESS);
    }
    void OnStop() override {
        VolumeTest::OnStop();
        ObDereferenceObject(process_);
        tvnt::EndLogonSession(logon_);
    }
    LUID logon_ = {};
    PEPROCESS process_ = nullptr;
};

TEST_F(VolumeEventsTest, CreationAndRemovalReachTheClientByApc) {
    ClientThread client(process_);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    EXPECT_EQ(VolClientCount(), 1u);
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    TvVolumeHandle handle = VolToHandle(volume);
    EXPECT_TRUE(WaitFor([&] { return gReceived.Has(handle, TV_EVENT_CREATED); }));

    Remove(volume);
    Forget(volume);
    ASSERT_TRUE(WaitFor([] { return VolCount() == 0; })) << "idle removed volume not reaped";
    EXPECT_TRUE(WaitFor(
        [&] { return gReceived.Has(handle, TV_EVENT_LAST_REFERENCE) && gReceived.Has(handle, TV_EVENT_DESTROYED); }));
    {
        std::lock_guard<std::mutex> hold(gReceived.lock);
        ASSERT_EQ(gReceived.events.size(), 3u);
        EXPECT_EQ(gReceived.events[1].second, (ULONG)TV_EVENT_LAST_REFERENCE);
        EXPECT_EQ(gReceived.events[2].second, (ULONG)TV_EVENT_DESTROYED);
    }
    client.Finish();
    EXPECT_EQ(client.unregistered, STATUS_SUCCESS);
    EXPECT_EQ(VolClientCount(), 0u);
}

TEST_F(VolumeEventsTest, RegistrationChecks) {
    TvRegisterClientRequest request = {};
    EXPECT_EQ(VolRegisterClient(&request, 15, KernelMode), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(VolRegisterClient(nullptr, 16, KernelMode), STATUS_INVALID_USER_BUFFER);
    EXPECT_EQ(VolRegisterClient(&request, 16, KernelMode), STATUS_INVALID_PARAMETER);

    // Unregistering a thread that never registered.
    request.Thread = (ULONGLONG)(ULONG_PTR)NtCurrentThread();
    EXPECT_EQ(VolRegisterClient(&request, 16, KernelMode), STATUS_NOT_FOUND);
    // Registering twice keeps one entry with the newer routine.
    request.ApcRoutine = 1;
    EXPECT_EQ(VolRegisterClient(&request, 16, KernelMode), STATUS_SUCCESS);
    request.ApcRoutine = 2;
    EXPECT_EQ(VolRegisterClient(&request, 16, KernelMode), STATUS_SUCCESS);
    EXPECT_EQ(VolClientCount(), 1u);
    request.ApcRoutine = 0;
    EXPECT_EQ(VolRegisterClient(&request, 16, KernelMode), STATUS_SUCCESS);
    EXPECT_EQ(VolClientCount(), 0u);
}

// A thread of another process cannot be made a client: its APCs would run code chosen by
// the registering process inside the other one.
TEST_F(VolumeEventsTest, ThreadOfAnotherProcessIsRefused) {
    ClientThread client(process_);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(ObOpenObjectByPointer(client.self, OBJ_KERNEL_HANDLE, nullptr, THREAD_ALL_ACCESS, *PsThreadType,
                                    KernelMode, &handle),
              STATUS_SUCCESS);
    TvRegisterClientRequest request = {(ULONGLONG)(ULONG_PTR)handle, (ULONGLONG)(ULONG_PTR)OnEvent};
    EXPECT_EQ(VolRegisterClient(&request, sizeof(request), KernelMode), STATUS_ACCESS_DENIED);
    EXPECT_EQ(VolClientCount(), 1u); // the client's own registration only
    ZwClose(handle);
    client.Finish();
}

TEST_F(VolumeEventsTest, MonitorDropsClientsWhoseThreadEnded) {
    TvVolume *volume = MakeVolume(); // the monitor polls while volumes exist
    ASSERT_NE(volume, nullptr);
    ClientThread client(process_, false);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    client.Finish();
    EXPECT_TRUE(WaitFor([] { return VolClientCount() == 0; }));
}

struct OwnThreadRelease {
    TvVolume *volume;
    std::atomic<bool> onVolumeThread{false};
};

NTSTATUS ReleaseOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto *release = static_cast<OwnThreadRelease *>(context);
    release->onVolumeThread = (PVOID)KeGetCurrentThread() == release->volume->thread;
    VolRelease(release->volume); // the last reference
    return STATUS_SUCCESS;       // go on completing
}

// The last reference dropped on the volume's own thread (an IRP completion routine runs
// there) tears the volume down instead of waiting for that thread to end.
TEST_F(VolumeEventsTest, LastReleaseOnTheVolumeThread) {
    ClientThread client(process_);
    ASSERT_EQ(client.status, STATUS_SUCCESS);
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    Forget(volume);
    TvVolumeHandle handle = VolToHandle(volume);
    ASSERT_TRUE(VolValidateHandle((ULONGLONG)(ULONG_PTR)volume));
    // Unlisted, and its creation reference dropped, as an unmount and the monitor do.
    VolClearState(volume, TV_STATE_LISTED);
    VolSetState(volume, VOL_STATE_REFERENCE_DROPPED);
    VolRelease(volume);
    ASSERT_EQ(VolReferences(volume), 1);

    PDEVICE_OBJECT device = volume->device;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    UCHAR output[8];
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DISK_GET_LENGTH_INFO, device, nullptr, 0, output, sizeof(output),
                                             FALSE, &done, &io);
    ASSERT_NE(irp, nullptr);
    OwnThreadRelease release = {volume};
    IoSetCompletionRoutine(irp, ReleaseOnCompletion, &release, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(device, irp);
    EXPECT_EQ(status, STATUS_PENDING);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -2000 * 10000LL;
    ASSERT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_TRUE(release.onVolumeThread);
    EXPECT_TRUE(WaitFor([&] { return gReceived.Has(handle, TV_EVENT_DESTROYED); })) << "teardown did not finish";
    EXPECT_TRUE(gReceived.Has(handle, TV_EVENT_LAST_REFERENCE));
    EXPECT_EQ(VolCount(), 0u);
    client.Finish();
}

} // namespace
