// The control device as other code meets it: found by name only, opened and closed by
// anyone, deaf to plain device controls.
#include <thread>

#include "device.h"
#include "reference.h"
#include "port_fixture.h"
#include "protocol/port_interface.h"

namespace {

using ControlDeviceTest = PortTest;

// The user flag picks both the entry point and the handle table: ZwCreateFile with
// OBJ_KERNEL_HANDLE for kernel callers, NtCreateFile with a handle of the calling process for
// users. SYNCHRONIZE has to be in the access mask because FILE_SYNCHRONOUS_IO_NONALERT is refused
// without it.
NTSTATUS OpenControlDevice(HANDLE *handle, bool user) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | (user ? 0 : OBJ_KERNEL_HANDLE), nullptr,
                               nullptr);
    IO_STATUS_BLOCK io = {};
    auto create = user ? NtCreateFile : ZwCreateFile;
    return create(handle, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

TEST_F(ControlDeviceTest, NamedUnknownDeviceWithoutLink) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    // A successful lookup hands back a reference, which is dropped once the device has been
    // checked.
    ASSERT_EQ(PxGetDeviceByName(&name, &device), STATUS_SUCCESS);
    EXPECT_EQ(device, BusControlDevice);
    EXPECT_EQ(device->DeviceType, (DEVICE_TYPE)FILE_DEVICE_UNKNOWN);
    EXPECT_EQ(device->Characteristics, 0u);
    // The I/O manager turns opens away while this flag is set, so a device meant to be opened must
    // have it clear.
    EXPECT_EQ(device->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_TRUE(BusIsControlDevice(device));
    PxDereferenceObject(device);

    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\GLOBAL??\\TellvaneDisk");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &link, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    // The exact status matters: another failure would not show that the link is absent.
    EXPECT_EQ(ZwOpenSymbolicLinkObject(&handle, GENERIC_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(ControlDeviceTest, UsersMayOpenButDeviceControlsAreRefused) {
    LUID logon = {};
    ASSERT_EQ(tvnt::CreateLogonSession({1000, 1, false}, &logon), STATUS_SUCCESS);
    PEPROCESS process = nullptr;
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    // Both start as failures: an ASSERT inside the lambda leaves only the lambda, and the checks
    // after the join then still fail.
    NTSTATUS opened = STATUS_UNSUCCESSFUL, control = STATUS_UNSUCCESSFUL;
    // The user process is entered on a separate thread, so the test's own thread stays outside it.
    // The join comes before the results are read and before the captured locals go.
    std::thread([&] {
        ASSERT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
        HANDLE handle = nullptr;
        opened = OpenControlDevice(&handle, true);
        if (NT_SUCCESS(opened)) {
            TvPortCallbackTable table = {};
            IO_STATUS_BLOCK io = {};
            // The table has its full size, so a short input cannot be the reason for the refusal.
            control = ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io, IOCTL_TVPORT_REGISTER_ENGINE,
                                            &table, sizeof(table), nullptr, 0);
            EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
        }
        tvnt::LeaveUserProcess();
    }).join();
    EXPECT_EQ(opened, STATUS_SUCCESS);
    EXPECT_EQ(control, STATUS_INVALID_DEVICE_REQUEST);
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
}

TEST_F(ControlDeviceTest, KernelOpenAndClose) {
    HANDLE handle = nullptr;
    ASSERT_EQ(OpenControlDevice(&handle, false), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

} // namespace
