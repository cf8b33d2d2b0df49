// The engine's side of the port seam: the answers of the query and notify routines, the
// transfers through the read and write routines, and the binding to tvport's control
// device at start (against a stand-in port driver, on a fast kernel clock).
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "volume/port_callbacks.h"
#include "reference.h"
#include "volume_fixture.h"
#include "wait_for.h"

namespace {

constexpr double kClockRate = 100.0;    // sixty 500 ms waits take 0.3 s
// Interrupt time counts in units of 100 ns, so 10,000,000 of them make one second.
constexpr ULONGLONG kSecond = 10000000; // interrupt-time units
constexpr ULONG kDynamic = TV_MOUNT_MEMORY | TV_MOUNT_DYNAMIC;

// --- a stand-in for tvport's control device --------------------------------------------

struct FakePortState {
    // A test sets the answer and the information before the engine calls; the control routine
    // fills the remaining fields with what it received.
    NTSTATUS answer = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    int requests = 0;
    UCHAR major = 0;
    ULONG code = 0;
    ULONG inputLength = 0;
    ULONG outputLength = 0;
    alignas(8) TvPortCallbackTable table = {};
};
// Dispatch routines get no context from the test, so the state is global. SetUp resets it to keep
// one test's requests out of the next.
FakePortState gPort;

// Opening a device by name and letting go of its file object again sends create, cleanup and
// close; all three need nothing but success.
NTSTATUS FakePortOpen(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS FakePortControl(PDEVICE_OBJECT, PIRP irp) {
    // Everything needed from the stack location is read before the completion, because the request
    // may be gone once IoCompleteRequest has been called.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    gPort.requests++;
    gPort.major = stack->MajorFunction;
    gPort.code = stack->Parameters.DeviceIoControl.IoControlCode;
    gPort.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    gPort.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // The table is copied only when the length matches exactly. A request of another size leaves
    // the table zeroed, and the checks on its routines then fail.
    if (gPort.inputLength == sizeof(gPort.table)) {
        std::memcpy(&gPort.table, irp->AssociatedIrp.SystemBuffer, sizeof(gPort.table));
    }
    // Kept in a local so that the returned status is the one stored in the request, without
    // touching the request after its completion.
    NTSTATUS answer = gPort.answer;
    irp->IoStatus.Status = answer;
    irp->IoStatus.Information = gPort.information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return answer;
}

VOID FakePortUnload(PDRIVER_OBJECT driver) {
    // IoDeleteDevice takes the device off the driver's list, so the head moves on until the list
    // is empty.
    while (driver->DeviceObject != nullptr) {
        IoDeleteDevice(driver->DeviceObject);
    }
}

PDEVICE_OBJECT gPortDevice;

NTSTATUS FakePortEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_CREATE] = FakePortOpen;
    driver->MajorFunction[IRP_MJ_CLEANUP] = FakePortOpen;
    driver->MajorFunction[IRP_MJ_CLOSE] = FakePortOpen;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = FakePortControl;
    // Both kinds of control request share one routine, which records the major code, so a test can
    // tell which kind the engine sent.
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = FakePortControl;
    driver->DriverUnload = FakePortUnload;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    // The device is named because the engine looks the port up by this name; until the device
    // exists, the lookup fails.
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &gPortDevice);
    if (NT_SUCCESS(status)) {
        // A binder may be opening the device by name already: the flag is cleared atomically.
        InterlockedAnd(reinterpret_cast<LONG volatile *>(&gPortDevice->Flags), ~(LONG)DO_DEVICE_INITIALIZING);
    }
    return status;
}

// --- fixture ---------------------------------------------------------------------------

struct SaveCall {
    TvVolume *volume;
    ULONG flags;
};
// One entry for each save the engine asked for, with the flags it passed, in order.
std::vector<SaveCall> gSaves;
NTSTATUS gSaveAnswer;

// Stands in for the image save through the engine's hook: nothing is written, and the test decides
// whether the save succeeds.
NTSTATUS RecordSave(TvVolume *volume, ULONG flags) {
    gSaves.push_back({volume, flags});
    return gSaveAnswer;
}

std::atomic<int> gCopies;
// Passed as the copy routine of a transfer. A count above zero shows that the bytes went through
// the routine the caller gave, not through a copy of the store's own.
VOID CountingCopy(PVOID destination, const VOID *source, SIZE_T count) {
    gCopies++;
    std::memcpy(destination, source, count);
}

class PortCallbacksTest : public VolumeTest {
protected:
    PortCallbacksTest() : VolumeTest(kClockRate) {}

    void SetUp() override {
        VolumeTest::SetUp();
        gPort = {};
        gSaves.clear();
        gSaveAnswer = STATUS_SUCCESS;
        // Installed for every test, so an unexpected save is recorded as well and can be checked
        // for.
        VolSaveImageHook = RecordSave;
    }
    void OnStop() override {
        StopPort();
        VolumeTest::OnStop();
    }

    void StartPort() { ASSERT_EQ(tvnt::IoLoadDriver(u"FakePort", FakePortEntry, nullptr, &port_), STATUS_SUCCESS); }
    void StopPort() {
        // Most tests never start the port, and the pointer is cleared after the unload, so this
        // can be called at any time.
        if (port_ != nullptr) {
            tvnt::IoUnloadDriver(port_);
            port_ = nullptr;
        }
    }

    // Builds the event the port would send for a volume. What the argument holds depends on the
    // type: a plain number for sleep, the address of a notice or of a list of ranges for usage and
    // trim.
    static NTSTATUS Notify(ULONG type, TvVolume *volume, ULONGLONG argument = 0) {
        TvPortEvent event = {reinterpret_cast<TvPortVolumeContext>(volume), 3, 0, argument};
        return VolPortNotifyCallback(type, &event);
    }
    static TvPortVolumeContext Context(TvVolume *volume) { return reinterpret_cast<TvPortVolumeContext>(volume); }

    // Runs one transfer over the whole vector. The block is cleared first so that no outcome of an
    // earlier transfer survives, and the routine's own result is returned apart from the status in
    // the block, since the two can differ.
    static NTSTATUS Transfer(bool write, TvVolume *volume, ULONGLONG offset, std::vector<UCHAR> *data,
                             IO_STATUS_BLOCK *io) {
        *io = {};
        auto routine = write ? VolPortWriteCallback : VolPortReadCallback;
        return routine(Context(volume), offset, (ULONG)data->size(), data->data(), io, CountingCopy);
    }

    PDRIVER_OBJECT port_ = nullptr;
};

// --- query -----------------------------------------------------------------------------

TEST_F(PortCallbacksTest, IdentityCarriesTheVolumesLetters) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    TvPortDiskIdentity identity;
    // The filler is not zero, so the zeros expected below must have been written by the callback.
    std::memset(&identity, 0xCC, sizeof(identity));
    ASSERT_EQ(VolPortQueryCallback(Context(volume), TVPORT_QUERY_IDENTITY, &identity), STATUS_SUCCESS);
    EXPECT_EQ(identity.Letter, 0);
    EXPECT_EQ(identity.ExtraLetterCount, 0);
    EXPECT_EQ(identity.HasLetters, 0);

    volume->letter = u'R';
    volume->extraLetters[0] = u'S';
    volume->extraLetters[1] = u'T';
    volume->extraLetterCount = 2;
    VolSetState(volume, TV_STATE_HAS_LETTERS);
    ASSERT_EQ(VolPortQueryCallback(Context(volume), TVPORT_QUERY_IDENTITY, &identity), STATUS_SUCCESS);
    EXPECT_EQ(identity.Letter, u'R');
    EXPECT_EQ(identity.ExtraLetters[0], u'S');
    EXPECT_EQ(identity.ExtraLetters[1], u'T');
    // Only two extra letters are set, and the unused third slot must read as zero, not as leftover
    // filler.
    EXPECT_EQ(identity.ExtraLetters[2], 0);
    EXPECT_EQ(identity.ExtraLetterCount, 2);
    EXPECT_EQ(identity.HasLetters, 1);
    // The letters were never made: nothing for the removal to take down.
    volume->letter = 0;
    volume->extraLetterCount = 0;
    // The state flag goes together with the letters; left set, it would claim letters that do not
    // exist.
    VolClearState(volume, TV_STATE_HAS_LETTERS);
}

TEST_F(PortCallbacksTest, CapabilitiesFollowTheStoreAndDiscard) {
    // The first two rows show that a dynamic store alone does not enable discard; the mount flag
    // has to ask for it.
    struct {
        ULONG mountFlags;
        UCHAR discard;
    } cases[] = {{TV_MOUNT_MEMORY, 0}, {kDynamic, 0}, {kDynamic | TV_MOUNT_DISCARD, 1}};
    for (const auto &c : cases) {
        TvVolume *volume = MakeVolume(c.mountFlags);
        ASSERT_NE(volume, nullptr);
        TvPortDiskCapabilities answer;
        std::memset(&answer, 0xCC, sizeof(answer));
        ASSERT_EQ(VolPortQueryCallback(Context(volume), TVPORT_QUERY_CAPABILITIES, &answer), STATUS_SUCCESS);
        EXPECT_EQ(answer.MemoryStore, 1) << c.mountFlags;
        EXPECT_EQ(answer.DiscardEnabled, c.discard) << c.mountFlags;
        EXPECT_EQ(answer.UnmapGranularity, 8u);
    }
}

TEST_F(PortCallbacksTest, MayRemoveAlwaysAndOtherQuestionsUnknown) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    UCHAR mayRemove = 0;
    EXPECT_EQ(VolPortQueryCallback(Context(volume), TVPORT_QUERY_MAY_REMOVE, &mayRemove), STATUS_SUCCESS);
    EXPECT_EQ(mayRemove, 1);
    UCHAR answer[64] = {};
    // The ids 0 and 4 belong to no question, and the volume is a good one, so the answer is about
    // the question.
    EXPECT_EQ(VolPortQueryCallback(Context(volume), 0, answer), STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(VolPortQueryCallback(Context(volume), 4, answer), STATUS_INVALID_INFO_CLASS);

    // The zeroed volume has an address but no backend, so this checks a different refusal than the
    // null context does.
    TvVolume bare = {}; // a volume whose backend is gone
    EXPECT_EQ(VolPortQueryCallback(0, TVPORT_QUERY_IDENTITY, answer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolPortQueryCallback(0, TVPORT_QUERY_CAPABILITIES, answer), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VolPortQueryCallback(Context(&bare), TVPORT_QUERY_CAPABILITIES, answer), STATUS_INVALID_PARAMETER);
}

// --- notify ----------------------------------------------------------------------------

TEST_F(PortCallbacksTest, DiskLifeEventsNeedNothing) {
    for (ULONG type : {TVPORT_EVENT_NUMBERED, TVPORT_EVENT_STARTED, TVPORT_EVENT_STOPPED, TVPORT_EVENT_SCSI_SHUTDOWN,
                       TVPORT_EVENT_FLUSH}) {
        // These events are answered before the event record is looked at, which is why even a null
        // record succeeds.
        EXPECT_EQ(VolPortNotifyCallback(type, nullptr), STATUS_SUCCESS) << type;
    }
}

TEST_F(PortCallbacksTest, VolumeEventsRequireAListedVolumeAndKeepItsCount) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    // The count before the first event. Handling an event may hold a reference for a while, but
    // each one must be given back.
    LONG64 references = VolReferences(volume);
    // A volume with a usable address that is not on the engine's list; the callback must refuse it
    // whatever the event is.
    TvVolume stranger = {};
    TvPortUsageNotice paging = {1, {}, DeviceUsageTypePaging};
    // Types 0 and 13 are unknown and fail for a listed volume, yet the stranger still gets
    // STATUS_NO_SUCH_DEVICE for them: the volume is looked up before the type is judged. The
    // "gone" row drops nothing here because the volume is not marked as a port disk.
    const struct {
        ULONG type;
        ULONGLONG argument;
        NTSTATUS listed;
    } cases[] = {
        {0, 0, STATUS_UNSUCCESSFUL},
        {13, 0, STATUS_UNSUCCESSFUL},
        {TVPORT_EVENT_GONE, 0, STATUS_SUCCESS},
        {TVPORT_EVENT_LINKS_CHANGED, 0, STATUS_SUCCESS}, // the work item gives the reference back
        {TVPORT_EVENT_USAGE, (ULONGLONG)&paging, STATUS_NOT_SUPPORTED},
        {TVPORT_EVENT_SHUTDOWN, 0, STATUS_SUCCESS},
        {TVPORT_EVENT_SLEEP, 4, STATUS_SUCCESS},
        {TVPORT_EVENT_EJECT, 0, STATUS_SUCCESS},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Notify(c.type, volume, c.argument), c.listed) << c.type;
        EXPECT_EQ(Notify(c.type, &stranger, c.argument), STATUS_NO_SUCH_DEVICE) << c.type;
        EXPECT_EQ(VolPortNotifyCallback(c.type, nullptr), STATUS_INVALID_PARAMETER) << c.type;
        // The wait is needed for the row whose reference is given back later by a work item; for
        // the others the count is right at once.
        EXPECT_TRUE(WaitFor([&] { return VolReferences(volume) == references; })) << c.type;
    }
    // The eject row leaves its mark on the volume, and no later event clears it.
    EXPECT_NE(VolState(volume) & TV_STATE_EJECT_REQUESTED, 0u);
    EXPECT_TRUE(gSaves.empty()) << "no save property is set";
}

TEST_F(PortCallbacksTest, UsageNoticesRefuseSystemFiles) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    for (ULONG type = 0; type <= 5; ++type) {
        TvPortUsageNotice notice = {1, {}, type};
        // So types 1 to 3 are refused, while 0, 4 and 5 are accepted.
        bool systemFile = type >= 1 && type <= 3; // paging, hibernation, crash dump
        EXPECT_EQ(Notify(TVPORT_EVENT_USAGE, volume, (ULONGLONG)&notice),
                  systemFile ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS)
            << type;
    }
    // The argument is the address of the notice here, so zero means that there is no notice.
    EXPECT_EQ(Notify(TVPORT_EVENT_USAGE, volume, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(PortCallbacksTest, ShutdownAndSleepSaveAsThePropertiesSay) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    const ULONG both = TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP;
    const struct {
        ULONG type;
        ULONG properties;
        bool port;
        bool saves;
    } cases[] = {
        {TVPORT_EVENT_SHUTDOWN, 0, true, false},
        {TVPORT_EVENT_SHUTDOWN, TV_PROPERTY_SAVE_AT_SLEEP, true, false},
        {TVPORT_EVENT_SHUTDOWN, TV_PROPERTY_SAVE_AT_SHUTDOWN, true, true},
        {TVPORT_EVENT_SHUTDOWN, TV_PROPERTY_SAVE_AT_SHUTDOWN, false, true},
        {TVPORT_EVENT_SLEEP, TV_PROPERTY_SAVE_AT_SHUTDOWN, true, false},
        {TVPORT_EVENT_SLEEP, both, true, true},
        {TVPORT_EVENT_SLEEP, both, false, true},
    };
    for (const auto &c : cases) {
        gSaves.clear();
        volume->properties = c.properties;
        // The flush flag starts out as the opposite of what the save must use: set for a port
        // disk, clear for an engine-owned one. A save that passed the stored flags through
        // unchanged would fail in both cases.
        volume->saveFlags = TV_SAVE_INCREMENTAL | (c.port ? (ULONG)TV_SAVE_FLUSH_FILE_SYSTEM : 0u);
        if (c.port) {
            VolSetState(volume, TV_STATE_PORT_DISK);
        }
        EXPECT_EQ(Notify(c.type, volume, 4), STATUS_SUCCESS);
        // Cleared straight after the call so that a row with port set to false does not inherit
        // the mark.
        VolClearState(volume, TV_STATE_PORT_DISK);
        ASSERT_EQ(gSaves.size(), c.saves ? 1u : 0u) << c.type << " " << c.properties;
        if (c.saves) {
            // A port disk is saved without the file-system flush; the choice is kept.
            ULONG flags = TV_SAVE_INCREMENTAL | (c.port ? 0u : (ULONG)TV_SAVE_FLUSH_FILE_SYSTEM);
            EXPECT_EQ(gSaves[0].volume, volume);
            // The automatic flag belongs to this one save: it is passed along but must not appear
            // in the flags stored on the volume, as the next check shows.
            EXPECT_EQ(gSaves[0].flags, flags | TV_SAVE_AUTOMATIC);
            EXPECT_EQ(volume->saveFlags, flags);
        }
    }
    volume->properties = both;
    // A failed save must reach the port as the result of the notice instead of being swallowed.
    gSaveAnswer = STATUS_DISK_FULL;
    EXPECT_EQ(Notify(TVPORT_EVENT_SHUTDOWN, volume), STATUS_DISK_FULL);
    EXPECT_EQ(Notify(TVPORT_EVENT_SLEEP, volume, 4), STATUS_DISK_FULL);
    // With no property set, later events on this volume ask for no save.
    volume->properties = 0;
}

// tvport holds one reference on each of its disks; "gone" gives it back, except while the
// engine removes the disk itself (which gives it back there).
TEST_F(PortCallbacksTest, GoneDropsThePortDriversReferenceOnce) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    LONG64 base = VolReferences(volume);
    // The reference is dropped only when the port mark is set and the removal mark is not; the
    // other two rows leave it in place.
    const struct {
        ULONG state;
        bool drops;
    } cases[] = {
        {TV_STATE_PORT_DISK, true},
        {TV_STATE_PORT_DISK | TV_STATE_REMOVAL_3, false},
        {0, false}, // an engine-owned device never had a port reference
    };
    for (const auto &c : cases) {
        // Plays the port's part by taking the reference that "gone" may give back.
        ASSERT_TRUE(VolTryReference(volume)); // the port driver's
        VolSetState(volume, c.state);
        EXPECT_EQ(Notify(TVPORT_EVENT_GONE, volume), STATUS_SUCCESS);
        VolClearState(volume, TV_STATE_PORT_DISK | TV_STATE_REMOVAL_3);
        // With a starting count of N, the volume is at N + 1 before the event; it returns to N
        // when the event drops the reference and stays at N + 1 when it does not.
        EXPECT_EQ(VolReferences(volume), c.drops ? base : base + 1) << c.state;
        if (!c.drops) {
            // The event left this reference alone, so it is returned here and the next row starts
            // from the same count.
            VolRelease(volume);
        }
    }
}

TEST_F(PortCallbacksTest, TrimDiscardsIntoZeros) {
    TvVolume *volume = MakeVolume(kDynamic | TV_MOUNT_DISCARD);
    ASSERT_NE(volume, nullptr);
    std::vector<UCHAR> data(64 * 1024, 0x5A);
    IO_STATUS_BLOCK io;
    ASSERT_EQ(Transfer(true, volume, 0, &data, &io), STATUS_SUCCESS);
    ASSERT_EQ(io.Status, STATUS_SUCCESS);

    // One range from offset 0 that covers exactly the 64 KiB just written.
    TvPortDataSetRange range = {0, 64 * 1024};
    TvPortTrimRanges trim = {&range, 1, 0};
    EXPECT_EQ(Notify(TVPORT_EVENT_TRIM, volume, (ULONGLONG)&trim), STATUS_SUCCESS);
    ASSERT_EQ(Transfer(false, volume, 0, &data, &io), STATUS_SUCCESS);
    // The buffer held 0x5A before the read, so zeros prove that the discarded range reads back as
    // zeros and that the read filled the buffer.
    EXPECT_EQ(data, std::vector<UCHAR>(data.size(), 0));

    // A count of one with no ranges behind it must be refused before the missing array is read.
    TvPortTrimRanges none = {nullptr, 1, 0};
    EXPECT_EQ(Notify(TVPORT_EVENT_TRIM, volume, (ULONGLONG)&none), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Notify(TVPORT_EVENT_TRIM, volume, 0), STATUS_INVALID_PARAMETER);

    // The same valid trim on a volume that was not mounted as dynamic: the list is fine, but this
    // store cannot discard.
    TvVolume *full = MakeVolume(TV_MOUNT_MEMORY);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Notify(TVPORT_EVENT_TRIM, full, (ULONGLONG)&trim), STATUS_NOT_SUPPORTED);
}

// --- read and write --------------------------------------------------------------------

TEST_F(PortCallbacksTest, TransfersGoToTheStoreWithTheGivenCopyRoutine) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    std::vector<UCHAR> data(8192);
    for (size_t i = 0; i < data.size(); ++i) {
        // Neighbouring bytes differ (1, 14, 27 and so on), and the pattern repeats only after 256
        // bytes, so data shifted by a few bytes would not compare equal.
        data[i] = (UCHAR)(i * 13 + 1);
    }
    IO_STATUS_BLOCK io;
    gCopies = 0;
    ASSERT_EQ(Transfer(true, volume, 4096, &data, &io), STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_EQ(io.Information, data.size());
    EXPECT_GT(gCopies.load(), 0);

    std::vector<UCHAR> back(data.size(), 0xEE);
    // Reset so that the count below belongs to the read alone.
    gCopies = 0;
    ASSERT_EQ(Transfer(false, volume, 4096, &back, &io), STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_EQ(io.Information, back.size());
    EXPECT_GT(gCopies.load(), 0);
    EXPECT_EQ(back, data);

    // The store's own answer is the outcome: a read past the end is cut there; a write
    // that would reach past it is refused whole, as the call's result and in the block.
    std::vector<UCHAR> tail(4096);
    // The volume ends at 8 MiB and the read starts 512 bytes before that, so 512 of the 4096 bytes
    // asked for exist.
    ASSERT_EQ(Transfer(false, volume, (8ull << 20) - 512, &tail, &io), STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 512u);
    // The 512 bytes that would fit are not written either: the information stays 0.
    EXPECT_EQ(Transfer(true, volume, (8ull << 20) - 512, &tail, &io), STATUS_END_OF_FILE);
    EXPECT_EQ(io.Status, STATUS_END_OF_FILE);
    EXPECT_EQ(io.Information, 0u);
}

TEST_F(PortCallbacksTest, TransferArgumentsAreChecked) {
    TvVolume *volume = MakeVolume();
    ASSERT_NE(volume, nullptr);
    UCHAR buffer[512] = {};
    IO_STATUS_BLOCK io = {};
    TvVolume bare = {};
    for (auto routine : {VolPortReadCallback, VolPortWriteCallback}) {
        EXPECT_EQ(routine(0, 0, 512, buffer, &io, CountingCopy), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(routine(Context(volume), 0, 512, nullptr, &io, CountingCopy), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(routine(Context(volume), 0, 512, buffer, nullptr, CountingCopy), STATUS_INVALID_PARAMETER);
        // Here a volume without a backend is a matter of state, not of arguments, so the answer
        // differs from the one the capabilities query gives for the same volume.
        EXPECT_EQ(routine(Context(&bare), 0, 512, buffer, &io, CountingCopy), STATUS_INVALID_DEVICE_STATE);
    }
}

TEST_F(PortCallbacksTest, ReadOnlyVolumeRefusesWritesAndDiscards) {
    TvVolume *volume = MakeVolume(kDynamic | TV_MOUNT_DISCARD | TV_MOUNT_READ_ONLY);
    ASSERT_NE(volume, nullptr);
    std::vector<UCHAR> data(4096, 0x77);
    IO_STATUS_BLOCK io;
    // The routine itself succeeds and the refusal stands only in the block. A write past the end,
    // by contrast, reports its failure in both places.
    ASSERT_EQ(Transfer(true, volume, 0, &data, &io), STATUS_SUCCESS);
    EXPECT_EQ(io.Status, STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(io.Information, 0u);
    ASSERT_EQ(Transfer(false, volume, 0, &data, &io), STATUS_SUCCESS);
    // The buffer went in filled with 0x77; zeros show that the refused write changed nothing in
    // the store.
    EXPECT_EQ(data, std::vector<UCHAR>(data.size(), 0));

    TvPortDataSetRange range = {0, 4096};
    TvPortTrimRanges trim = {&range, 1, 0};
    // The volume is mounted with discard enabled, so it is the read-only flag that causes this
    // refusal.
    EXPECT_EQ(Notify(TVPORT_EVENT_TRIM, volume, (ULONGLONG)&trim), STATUS_MEDIA_WRITE_PROTECTED);
}

// --- binding ---------------------------------------------------------------------------

TEST_F(PortCallbacksTest, BindFindsAPortThatAppearsLateAndRegisters) {
    PDEVICE_OBJECT device = nullptr;
    // Written by the binder thread and read only after the join.
    NTSTATUS status = STATUS_PENDING;
    ULONGLONG start = KeQueryInterruptTime();
    std::thread binder([&] { status = VolPortRegisterWithPort(&device); });
    // A few half-second waits go by before the port's device is there.
    while (KeQueryInterruptTime() - start < 16 * kSecond / 10) {
        // The loop lasts 1.6 s of kernel time, about 16 ms of real time at this clock rate, so
        // three of the 500 ms waits have passed before the port is started.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StartPort();
    binder.join();
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(device, gPortDevice);
    EXPECT_EQ(gPort.requests, 1);
    // An internal control request can only be sent by kernel code, so a registration cannot come
    // from a user program.
    EXPECT_EQ(gPort.major, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(gPort.code, (ULONG)IOCTL_TVPORT_REGISTER_ENGINE);
    EXPECT_EQ(gPort.inputLength, sizeof(TvPortCallbackTable));
    EXPECT_EQ(gPort.outputLength, 0u);
    EXPECT_EQ(gPort.table.Reserved, 0u);
    EXPECT_EQ(gPort.table.Notify, VolPortNotifyCallback);
    EXPECT_EQ(gPort.table.Read, VolPortReadCallback);
    EXPECT_EQ(gPort.table.Write, VolPortWriteCallback);
    EXPECT_EQ(gPort.table.Query, VolPortQueryCallback);
    // A successful bind returns the port's device with a reference that the caller has to drop.
    PxDereferenceObject(device);
}

TEST_F(PortCallbacksTest, BindGivesUpAfterSixtyMisses) {
    // Not null on purpose, so that the null checked afterwards must have been stored by the
    // failing call. The address is never used.
    PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
    ULONGLONG start = KeQueryInterruptTime();
    EXPECT_EQ(VolPortRegisterWithPort(&device), STATUS_OBJECT_NAME_NOT_FOUND);
    ULONGLONG waited = KeQueryInterruptTime() - start;
    EXPECT_EQ(device, nullptr);
    // 60 waits of 500 ms are 30 s, or 300,000,000 units of interrupt time.
    EXPECT_GE(waited, 30 * kSecond) << "sixty waits of 500 ms";
    // Each wait may overrun on a loaded machine, and the fast clock multiplies the overrun;
    // the bound only proves that the tries stop.
    EXPECT_LT(waited, 120 * kSecond);
    EXPECT_EQ(VolPortRegisterWithPort(nullptr), STATUS_INVALID_PARAMETER);
}

// Refusals by the port: its status, or a success that reports output the request has
// none of. The reference on the port's device is dropped either way (the unload at the
// end of the test would leave the device's pool behind otherwise).
TEST_F(PortCallbacksTest, BindFailsWhenThePortRefusesTheRegistration) {
    StartPort();
    const struct {
        NTSTATUS answer;
        ULONG_PTR information;
        NTSTATUS result;
    } cases[] = {
        {STATUS_SUCCESS, 4, STATUS_DEVICE_DATA_ERROR},
        {STATUS_INVALID_USER_BUFFER, 0, STATUS_INVALID_USER_BUFFER},
    };
    for (const auto &c : cases) {
        gPort.answer = c.answer;
        gPort.information = c.information;
        PDEVICE_OBJECT device = reinterpret_cast<PDEVICE_OBJECT>(1);
        EXPECT_EQ(VolPortRegisterWithPort(&device), c.result);
        EXPECT_EQ(device, nullptr);
    }
    // One request for each bind: a refusal ends the attempt at once, unlike a missing device,
    // which is waited for.
    EXPECT_EQ(gPort.requests, 2);
}

} // namespace
