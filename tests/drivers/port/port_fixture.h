// Boots the kernel, loads tvport into it as the service manager would, and sends the
// control device requests the way the engine builds them. Fails the test on pool left
// behind once the driver is unloaded.
#pragma once

#include <gtest/gtest.h>

#include <ntddk.h>
#include <nt/kernel.h>

#include "bus_driver_entry.h"
#include "control_device.h"

// Short names of the statuses the tables of cases expect.
constexpr NTSTATUS OK = STATUS_SUCCESS, IP = STATUS_INVALID_PARAMETER, IDR = STATUS_INVALID_DEVICE_REQUEST;

constexpr char16_t kPortServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TvPort";

#include <algorithm>
#include <vector>

struct PortReply {
    NTSTATUS Status;
    ULONG_PTR Information;
    // The reported bytes as the driver left them in the system buffer (the I/O manager
    // copies them to the caller only for a request that did not fail).
    std::vector<UCHAR> Reported;
};

namespace port_fixture {
struct Capture {
    ULONG OutputLength;
    std::vector<UCHAR> *Reported;
};
inline NTSTATUS CaptureReply(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto *capture = static_cast<Capture *>(context);
    auto *buffer = static_cast<const UCHAR *>(irp->AssociatedIrp.SystemBuffer);
    size_t length = std::min<size_t>(irp->IoStatus.Information, capture->OutputLength);
    if (buffer != nullptr) {
        capture->Reported->assign(buffer, buffer + length);
    }
    return STATUS_SUCCESS;
}
} // namespace port_fixture

// One device-control request to device, completed before it returns.
inline PortReply SendControl(PDEVICE_OBJECT device, bool internal, ULONG code, const void *input, ULONG inputLength,
                             void *output, ULONG outputLength) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, const_cast<void *>(input), inputLength, output, outputLength,
                                             internal, &done, &io);
    EXPECT_NE(irp, nullptr);
    if (irp == nullptr) {
        return {STATUS_INSUFFICIENT_RESOURCES, 0, {}};
    }
    PortReply reply = {};
    port_fixture::Capture capture = {outputLength, &reply.Reported};
    IoSetCompletionRoutine(irp, port_fixture::CaptureReply, &capture, TRUE, TRUE, TRUE);
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    reply.Status = io.Status;
    reply.Information = io.Information;
    return reply;
}

class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvnt::Boot({}), STATUS_SUCCESS);
        ASSERT_EQ(tvnt::IoLoadDriver(u"TvPort", BusDriverEntry, kPortServiceKey, &driver_), STATUS_SUCCESS);
        ASSERT_NE(BusControlDevice, nullptr);
    }
    void TearDown() override {
        if (driver_ != nullptr) {
            tvnt::IoUnloadDriver(driver_);
        }
        EXPECT_EQ(tvnt::Shutdown(), 0u) << "pool blocks leaked";
    }

    static PortReply Internal(ULONG code, const void *input, ULONG inputLength, void *output = nullptr,
                              ULONG outputLength = 0) {
        return SendControl(BusControlDevice, true, code, input, inputLength, output, outputLength);
    }

    PDRIVER_OBJECT driver_ = nullptr;
};
