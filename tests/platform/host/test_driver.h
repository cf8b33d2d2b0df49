// What the machine's tests and their driver module agree on.
#pragma once

#define HOST_TEST_DEVICE u"\\Device\\HostTest"
#define HOST_TEST_LINK u"\\??\\HostTest"
#define HOST_TEST_SERVICE u"HostTest"
// The device also answers as drive V: with a file system of this name and label.
#define HOST_TEST_DRIVE_LINK u"\\??\\V:"
#define HOST_TEST_FS_NAME u"exFAT"
#define HOST_TEST_FS_LABEL u"SCRATCH"
constexpr unsigned long HostTestSerial = 0x2468ACE0;

// Output: each input byte plus one.
#define IOCTL_HOST_TEST_ECHO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS)
// A size query, as the engine's variable-length replies: with no output the needed length
// as the transferred count; with enough output that many bytes of 0x5A; else too small.
#define IOCTL_HOST_TEST_SIZED CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS)
constexpr unsigned long HostTestSizedLength = 40;

// Pends until cancelled; the counts tell requests pended and cancelled so far (two ULONGs).
#define IOCTL_HOST_TEST_PEND CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_HOST_TEST_COUNTS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Input HostTestApcRequest: the driver queues one user APC at once to the named thread (a
// handle of the caller's process) with Routine as its normal routine and these arguments.
#define IOCTL_HOST_TEST_QUEUE_APC CTL_CODE(FILE_DEVICE_UNKNOWN, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS)
struct HostTestApcRequest {
    unsigned long long Thread;
    unsigned long long Routine;
};
constexpr unsigned long long HostTestApcContext = 0x1234;
constexpr unsigned long long HostTestApcEvent = 4;
