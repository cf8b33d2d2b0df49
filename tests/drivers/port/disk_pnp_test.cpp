// A disk's PnP answers: its state machine as sequences of requests, its identifiers and
// texts, its capabilities and its device state.
#include "disk_stack_fixture.h"

namespace {

using namespace disk_stack;

// One PnP request with the status it must return and the state it must leave. A refused request is
// expected to leave the state as it was.
struct Step {
    UCHAR Minor;
    NTSTATUS Status;
    UCHAR State; // BusPnpState after the request
};

// Steps run in order on one disk, each starting from the state the step before it left: query stop
// gives BusStopPending, stop gives BusStopped, and start leads back to BusStarted.
struct Sequence {
    const char *Name;
    // The same answer also governs the stop query: with 0, both queries fail and the disk stays
    // started.
    UCHAR MayRemove; // the engine's answer to query 2
    // For a marked disk the removal query passes even with MayRemove at 0, while start and eject
    // fail with STATUS_DELETE_PENDING.
    bool Removed;    // the disk is marked removed first
    std::vector<Step> Steps;
};

// Every disk starts here started (state 1), as CREATE_DISK leaves it.
const Sequence kSequences[] = {
    {"query stop then cancel",
     1,
     false,
     {{IRP_MN_QUERY_STOP_DEVICE, OK, BusStopPending}, {IRP_MN_CANCEL_STOP_DEVICE, OK, BusStarted}}},
    {"query stop then stop",
     1,
     false,
     {{IRP_MN_QUERY_STOP_DEVICE, OK, BusStopPending},
      {IRP_MN_STOP_DEVICE, OK, BusStopped},
      {IRP_MN_START_DEVICE, OK, BusStarted}}},
    {"query remove then cancel",
     1,
     false,
     {{IRP_MN_QUERY_REMOVE_DEVICE, OK, BusRemovePending}, {IRP_MN_CANCEL_REMOVE_DEVICE, OK, BusStarted}}},
    {"engine refuses removal",
     0,
     false,
     {{IRP_MN_QUERY_REMOVE_DEVICE, STATUS_INVALID_DEVICE_STATE, BusStarted},
      {IRP_MN_QUERY_STOP_DEVICE, STATUS_INVALID_DEVICE_STATE, BusStarted}}},
    {"surprise removal then cancel",
     1,
     false,
     {{IRP_MN_SURPRISE_REMOVAL, OK, BusSurpriseRemoved}, {IRP_MN_CANCEL_REMOVE_DEVICE, OK, BusStarted}}},
    {"cancel stop while started changes nothing", 1, false, {{IRP_MN_CANCEL_STOP_DEVICE, OK, BusStarted}}},
    {"remove of a disk not marked removed keeps it",
     1,
     false,
     {{IRP_MN_REMOVE_DEVICE, OK, BusStarted}, {IRP_MN_START_DEVICE, OK, BusStarted}}},
    {"marked removed: query remove passes, start fails",
     0,
     true,
     {{IRP_MN_QUERY_REMOVE_DEVICE, OK, BusStarted},
      {IRP_MN_START_DEVICE, STATUS_DELETE_PENDING, BusStarted},
      {IRP_MN_EJECT, STATUS_DELETE_PENDING, BusStarted}}},
    {"eject asks the engine", 1, false, {{IRP_MN_EJECT, OK, BusStarted}, {IRP_MN_DEVICE_ENUMERATED, OK, BusStarted}}},
};

class DiskPnpTest : public DiskStackTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(DiskPnpTest, Sequence) {
    const Sequence &sequence = GetParam();
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(disk, nullptr);
    BusDiskRecord *record = BusDiskOf(disk);
    ASSERT_EQ(record->PnpState, BusStarted);
    // Set only once the disk is up, so that it affects the steps and not the disk's creation.
    engine_.MayRemove = sequence.MayRemove;
    if (sequence.Removed) {
        // Marked as REMOVE_DISK marks it, with the bus relations left as they were.
        BusSetDiskState(record, BusDiskRemoved, 0);
    }
    for (size_t i = 0; i < sequence.Steps.size(); i++) {
        const Step &step = sequence.Steps[i];
        // A mismatch does not end the loop, so one wrong state may also fail the steps that build
        // on it; the lowest step number is the one to look at first.
        EXPECT_EQ(SendPnp(disk, step.Minor), step.Status) << "step " << i;
        EXPECT_EQ(record->PnpState, step.State) << "step " << i;
    }
    // The second argument names the bits to set and the third those to clear, so this takes the
    // mark off again and changes nothing for a disk that never had it.
    BusSetDiskState(record, 0, BusDiskRemoved); // the fixture takes the stack down as usual
}

// Punctuation is replaced as well as spaces, because GoogleTest accepts neither: "marked removed:
// query" becomes marked_removed__query.
INSTANTIATE_TEST_SUITE_P(States, DiskPnpTest, ::testing::ValuesIn(kSequences), [](const auto &info) {
    std::string name = info.param.Name;
    for (char &ch : name)
        ch = std::isalnum((unsigned char)ch) ? ch : '_';
    return name;
});

using DiskIdentityTest = DiskStackTest;

std::u16string QueryText(PDEVICE_OBJECT disk, UCHAR minor, int type) {
    ULONG_PTR information = 0;
    // The parameters of the two requests share one union in the stack location, so only the member
    // that belongs to the minor code may be written.
    NTSTATUS status = SendPnp(disk, minor, &information, [&](PIO_STACK_LOCATION stack) {
        if (minor == IRP_MN_QUERY_ID)
            stack->Parameters.QueryId.IdType = (BUS_QUERY_ID_TYPE)type;
        else
            stack->Parameters.QueryDeviceText.DeviceTextType = (DEVICE_TEXT_TYPE)type;
    });
    if (!NT_SUCCESS(status) || information == 0)
        return u"<none>";
    auto *text = reinterpret_cast<char16_t *>(information);
    std::u16string value(text);
    // Hardware and compatible ids are lists of strings closed by an empty one. For "GenDisk" the
    // size is 7, index 7 holds its terminator and index 8 must hold the second zero, which gives
    // "GenDisk|"; a further id there would give "GenDisk|more".
    if (minor == IRP_MN_QUERY_ID && (type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs))
        value += text[value.size() + 1] == 0 ? u"|" : u"|more"; // the multi-string's empty end
    ExFreePool(text);
    return value;
}

TEST_F(DiskIdentityTest, IdentifiersForOrdinalsZeroAndTwentySix) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryDeviceID), u"TVBUS\\00000000");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryInstanceID), u"5&101d9493&0&6&0");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryHardwareIDs), u"TVBUS\\Disk|");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryCompatibleIDs), u"GenDisk|");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryDeviceSerialNumber), u"<none>");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription), u"Tellvane Virtual Disk");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation), u"Tellvane Virtual Bus");
    // Changing the record is enough, as the identifiers are built from it on each query. The
    // device id shows the ordinal as eight hex digits (26 is 0000001A), the instance id in plain
    // decimal.
    BusDiskOf(disk)->Ordinal = 26;
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryDeviceID), u"TVBUS\\0000001A");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryInstanceID), u"5&101d9493&0&6&26");
    BusDiskOf(disk)->Ordinal = 0xFFFFFFFF; // the widest ordinal still fits both buffers
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryDeviceID), u"TVBUS\\FFFFFFFF");
    EXPECT_EQ(QueryText(disk, IRP_MN_QUERY_ID, BusQueryInstanceID), u"5&101d9493&0&6&4294967295");
}

// Prefills the structure as the sender of the request must, with size and version, and returns it
// as the disk left it. The address of 7 is a marker that shows whether the disk overwrites that
// field.
DEVICE_CAPABILITIES Capabilities(PDEVICE_OBJECT disk, USHORT size, NTSTATUS *status) {
    DEVICE_CAPABILITIES caps = {};
    caps.Size = size;
    caps.Version = 1;
    caps.Address = 7;
    *status = SendPnp(disk, IRP_MN_QUERY_CAPABILITIES, nullptr,
                      [&](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &caps; });
    return caps;
}

TEST_F(DiskIdentityTest, CapabilitiesFollowTheCreationFlags) {
    PDEVICE_OBJECT fixed = CreateDisk(std::vector<UCHAR>(1u << 20));
    PDEVICE_OBJECT removable =
        CreateDisk(std::vector<UCHAR>(1u << 20), TVPORT_CREATE_REMOVABLE | TVPORT_CREATE_HIDDEN |
                                                     TVPORT_CREATE_SURPRISE_REMOVAL_OK | TVPORT_CREATE_RAW_DEVICE_OK |
                                                     TVPORT_CREATE_SILENT_INSTALL);
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(removable, nullptr);
    NTSTATUS status;
    DEVICE_CAPABILITIES caps = Capabilities(fixed, sizeof(DEVICE_CAPABILITIES), &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(caps.UniqueID, 1u);
    // The fields are single bits: an OR of 0 proves that all are clear, and the AND of 1 used for
    // the removable disk proves that all are set.
    EXPECT_EQ(caps.Removable | caps.LockSupported | caps.EjectSupported | caps.WarmEjectSupported, 0u);
    EXPECT_EQ(caps.NoDisplayInUI | caps.RawDeviceOK | caps.SurpriseRemovalOK | caps.SilentInstall, 0u);
    EXPECT_EQ(caps.Address, 7u); // left as the PnP manager filled it
    for (DEVICE_POWER_STATE state : caps.DeviceState)
        EXPECT_EQ(state, PowerDeviceD0);
    caps = Capabilities(removable, sizeof(DEVICE_CAPABILITIES), &status);
    EXPECT_EQ(caps.Removable & caps.LockSupported & caps.EjectSupported & caps.WarmEjectSupported, 1u);
    EXPECT_EQ(caps.NoDisplayInUI & caps.RawDeviceOK & caps.SurpriseRemovalOK & caps.SilentInstall, 1u);
    // The full structure takes 64 bytes, so a size of 60 must be refused; the returned
    // capabilities are of no interest.
    Capabilities(fixed, 60, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);

    ULONG_PTR state = 0;
    EXPECT_EQ(SendPnp(removable, IRP_MN_QUERY_PNP_DEVICE_STATE, &state), STATUS_SUCCESS);
    // Compared for equality, so no flag besides the hidden one may be set. The fixed disk below
    // was not created hidden and gets its only flag from the engine's refusal of removal.
    EXPECT_EQ(state, (ULONG_PTR)PNP_DEVICE_DONT_DISPLAY_IN_UI);
    engine_.MayRemove = 0;
    EXPECT_EQ(SendPnp(fixed, IRP_MN_QUERY_PNP_DEVICE_STATE, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, (ULONG_PTR)PNP_DEVICE_NOT_DISABLEABLE);
    engine_.MayRemove = 1;

    // What the PnP manager learned when it found the disks.
    tvnt::PnpDeviceFacts facts;
    ASSERT_TRUE(tvnt::PnpQueryDevice(removable, &facts));
    // The removable disk was created second, so its ordinal is 1.
    EXPECT_EQ(facts.DeviceId, u"TVBUS\\00000001");
    EXPECT_TRUE(RtlEqualMemory(&facts.BusInformation.BusTypeGuid, &GUID_TVBUS_INTERFACE, sizeof(GUID)));
    EXPECT_EQ(facts.BusInformation.LegacyBusType, PNPBus);
    EXPECT_EQ(facts.Capabilities.Removable, 1u);
}

// Power: sleep states go to the engine first; device states are recorded with the power
// manager, which hands back the state they replace.
TEST_F(DiskIdentityTest, PowerRequests) {
    PDEVICE_OBJECT disk = CreateDisk(std::vector<UCHAR>(1u << 20));
    ASSERT_NE(disk, nullptr);
    // Sends a set-power request and returns its final status. The status is read from the IRP
    // after completion and the IRP is freed here, so the completion routine must keep the I/O
    // manager from freeing it first.
    auto setPower = [&](POWER_STATE_TYPE type, int state) {
        PIRP irp = IoAllocateIrp(disk->StackSize, FALSE);
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        std::memset(stack, 0, sizeof(*stack));
        stack->MajorFunction = IRP_MJ_POWER;
        stack->MinorFunction = IRP_MN_SET_POWER;
        stack->Parameters.Power.Type = type;
        // The power state is a union, so this one assignment carries device states too; the type
        // decides how the value is read.
        stack->Parameters.Power.State.SystemState = (SYSTEM_POWER_STATE)state;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        // Has to follow the clearing of the stack location: the routine and its context are stored
        // in that same location and would be wiped.
        IoSetCompletionRoutine(irp, SrbDone, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(disk, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        NTSTATUS status = irp->IoStatus.Status;
        IoFreeIrp(irp);
        return status;
    };
    BusDiskRecord *record = BusDiskOf(disk);
    EXPECT_EQ(setPower(SystemPowerState, PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(record->SystemPowerState, (ULONG)PowerSystemSleeping3);
    EXPECT_EQ(engine_.Events[TVPORT_EVENT_SLEEP].load(), 1);
    engine_.EventStatus = STATUS_UNSUCCESSFUL;
    // The engine's refusal shows only in the record; the power request itself still succeeds.
    EXPECT_EQ(setPower(SystemPowerState, PowerSystemHibernate), STATUS_SUCCESS);
    EXPECT_EQ(record->SystemPowerState, (ULONG)PowerSystemSleeping3); // refused: unchanged
    // The engine still refuses at this point, yet the return to working is recorded, because it is
    // not put to the engine.
    EXPECT_EQ(setPower(SystemPowerState, PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(record->SystemPowerState, (ULONG)PowerSystemWorking);
    // One event for sleep and one for hibernate; the return to working added none.
    EXPECT_EQ(engine_.Events[TVPORT_EVENT_SLEEP].load(), 2);
    EXPECT_EQ(setPower(DevicePowerState, PowerDeviceD3), STATUS_SUCCESS);
    POWER_STATE d0 = {};
    d0.DeviceState = PowerDeviceD0;
    // Each call returns the state it replaces: the first finds the D3 recorded by the request, the
    // second the D0 set by the first.
    EXPECT_EQ(PoSetPowerState(disk, DevicePowerState, d0).DeviceState, PowerDeviceD3);
    EXPECT_EQ(PoSetPowerState(disk, DevicePowerState, d0).DeviceState, PowerDeviceD0);
}

} // namespace
