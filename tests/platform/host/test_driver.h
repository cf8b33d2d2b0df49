// What the machine's tests and their driver module agree on.
#pragma once

#define HOST_TEST_DEVICE u"\\Device\\HostTest"
#define HOST_TEST_LINK u"\\??\\HostTest"
#define HOST_TEST_SERVICE u"HostTest"

// Output: each input byte plus one.
#define IOCTL_HOST_TEST_ECHO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS)

// The driver answers the engine's registration code: it queues one user APC at once to
// the named thread with these arguments.
constexpr unsigned long long HostTestApcContext = 0x1234;
constexpr unsigned long long HostTestApcEvent = 4;
