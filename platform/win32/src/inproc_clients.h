// Event threads of the in-process road. The engine queues its APCs to a kernel thread of
// the user process; each registered client thread of this process gets a stand-in that
// waits alertably in user mode, and the forwarder the stand-in runs hands the APC's
// arguments to the Win32 layer, which runs the registered routine on the real thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "ntddk.h"
#include "tvwin32/transport.h"

namespace tvwin32 {

struct ClientStandIn;

// The normal routine every stand-in's APC runs.
VOID ForwardClientApc(PVOID normalContext, PVOID systemArgument1, PVOID systemArgument2);

class ClientStandIns {
public:
    ClientStandIns();
    ~ClientStandIns();
    void SetSink(EventSink sink);
    // A user-process handle of the cookie's stand-in (made on first use), for one
    // registration; *fresh tells whether it was made now. The caller closes the handle.
    NTSTATUS Prepare(ULONGLONG cookie, PEPROCESS process, HANDLE *userHandle, bool *fresh);
    // A fresh stand-in whose registration the engine refused is ended.
    void Settle(ULONGLONG cookie, bool fresh, bool accepted);
    // Ends every stand-in; their pending APCs are run down by the kernel.
    void Stop();

private:
    friend VOID ForwardClientApc(PVOID, PVOID, PVOID);
    void Deliver(ULONGLONG cookie, PVOID a1, PVOID a2, PVOID a3);
    void End(std::unique_ptr<ClientStandIn> standIn);

    std::mutex Lock;
    EventSink Sink;
    std::map<ULONGLONG, std::unique_ptr<ClientStandIn>> ByCookie;
};

} // namespace tvwin32
