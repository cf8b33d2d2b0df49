// The road from this process to the kernel: device opens, device-control requests,
// registry calls and service starts, and the user APCs the kernel queues to threads of
// this process. Two roads exist: a kernel booted inside this process (tests) and the
// machine's Unix socket (the tools). This header is the platform's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nt/status.h"
#include "nt/types.h"

namespace tvwin32 {

// Who the kernel takes this process to be.
struct CallerInfo {
    ULONGLONG LogonId = 0; // the logon session's LUID as one 64-bit value
    ULONG SessionId = 0;
    bool Administrator = false;
};

// A user APC a driver queued to the stand-in of a thread of this process (OpenThread):
// thread is the cookie given there, routine the APC's normal routine, then its three
// arguments.
using EventSink = std::function<void(ULONGLONG thread, ULONGLONG routine, ULONGLONG argument1, ULONGLONG argument2,
                                     ULONGLONG argument3)>;

class Transport {
public:
    virtual ~Transport() = default;
    // Handles returned here are the kernel's, valid only on this transport.
    virtual NTSTATUS Open(const std::u16string &ntPath, ULONG desiredAccess, ULONG shareAccess, ULONG disposition,
                          ULONG options, ULONGLONG *handle) = 0;
    virtual NTSTATUS DeviceControl(ULONGLONG handle, ULONG code, const void *input, ULONG inputLength, void *output,
                                   ULONG outputLength, ULONG_PTR *information) = 0;
    // Hands the kernel a thread of this process, as Windows' kernel knows every thread of a
    // process: the kernel makes a stand-in thread in this process's kernel process and
    // returns a handle of it, the handle a driver is given for the thread. The user APCs
    // drivers queue to the stand-in come to the event sink under cookie. Close(handle)
    // ends the stand-in.
    virtual NTSTATUS OpenThread(ULONGLONG cookie, ULONGLONG *handle) = 0;
    virtual NTSTATUS Close(ULONGLONG handle) = 0;
    // A record of the file system that holds the open handle's file (ZwQueryVolumeInformationFile).
    virtual NTSTATUS QueryVolume(ULONGLONG handle, ULONG informationClass, void *buffer, ULONG length,
                                 ULONG_PTR *information) = 0;
    // parent 0: path is absolute ("\Registry\Machine\...").
    virtual NTSTATUS RegOpenKey(ULONGLONG parent, const std::u16string &path, ULONG desiredAccess, bool create,
                                ULONG options, ULONGLONG *key, ULONG *disposition) = 0;
    // data receives at most capacity bytes; fullLength is the value's whole length.
    virtual NTSTATUS RegQueryValue(ULONGLONG key, const std::u16string &name, ULONG capacity, ULONG *type,
                                   std::vector<BYTE> *data, ULONG *fullLength) = 0;
    virtual NTSTATUS RegSetValue(ULONGLONG key, const std::u16string &name, ULONG type, const void *data,
                                 ULONG length) = 0;
    virtual NTSTATUS RegDeleteValue(ULONGLONG key, const std::u16string &name) = 0;
    // The index-th subkey's name; STATUS_NO_MORE_ENTRIES past the last.
    virtual NTSTATUS RegEnumKey(ULONGLONG key, ULONG index, std::u16string *name) = 0;
    // Deletes an open key that has no subkeys (it must have been opened with DELETE).
    virtual NTSTATUS RegDeleteKey(ULONGLONG key) = 0;
    virtual NTSTATUS StartService(const std::u16string &name) = 0;
    // A restart of the system (NtShutdownSystem with ShutdownReboot): success once the machine
    // has taken it; the road then breaks as the machine shuts down and boots again.
    virtual NTSTATUS RestartSystem() { return STATUS_NOT_SUPPORTED; }
    virtual NTSTATUS QueryCaller(CallerInfo *caller) = 0;
    // Set once, before the first request, by the Win32 layer.
    virtual void SetEventSink(EventSink sink) = 0;
    // True once the road is gone for good (the machine went away); new opens take a new one.
    virtual bool Broken() const { return false; }
};

// Installs the road for this process (tests, the in-process kernel); null goes back to the
// machine's socket. Handles opened on the previous road keep using it.
void SetTransport(std::shared_ptr<Transport> transport);
// The road in use; the socket road is made on first use.
std::shared_ptr<Transport> CurrentTransport();
// The road in use if there is one already (installed, or a socket road that is up); no
// connection is made.
std::shared_ptr<Transport> ExistingTransport();

// The machine's socket: $TELLVANE_HOME/host.sock; TELLVANE_HOME defaults to
// ~/.local/state/tellvane, or /var/lib/tellvane for root.
std::string StateFolder();
std::string SocketPath();

// Connects to a machine socket. starter, when given, is called once when no machine
// answers (it may start one); the connection is then tried again for up to 5 s.
std::shared_ptr<Transport> ConnectSocketTransport(const std::string &path, std::function<bool()> starter = nullptr);
// What the default road calls when no machine answers (the tools start one).
void SetMachineStarter(std::function<bool()> starter);

} // namespace tvwin32
