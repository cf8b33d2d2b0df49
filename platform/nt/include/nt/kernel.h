// Booting and stopping the user-mode kernel. This header is the platform's own: it has
// no Windows counterpart. The host daemon and the tests call it; drivers never do.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nt/types.h"
#include "nt/ex.h"
#include "nt/se.h"

namespace tvnt {

// One logical processor as the topology queries report it.
struct ProcessorInfo {
    USHORT Group = 0;
    UCHAR Number = 0;          // number within the group
    ULONG CoreIndex = 0;       // logical processors of one physical core share it
    UCHAR EfficiencyClass = 0; // higher is faster, as Windows reports it
    USHORT NumaNode = 0;
};

// Memory figures as ZwQuerySystemInformation reports them.
struct MemoryFigures {
    ULONGLONG TotalPhysicalPages = 0;
    ULONGLONG AvailablePages = 0;
    ULONG PageSize = 4096;
    ULONG NumaNodeCount = 1;
};

struct BootOptions {
    // Where non-volatile registry keys persist; empty keeps the registry in memory only.
    std::string StateFolder;
    // Kernel clock rate: 1.0 is real time; 100.0 makes a 1 s wait take 10 ms.
    double ClockRate = 1.0;
    // Replace what Linux reports (tests describe, say, 4 performance and 4 efficiency cores).
    std::optional<std::vector<ProcessorInfo>> Processors;
    std::optional<MemoryFigures> Memory;
};

// Starts every kernel component in a fixed order. Booting twice without Shutdown fails.
NTSTATUS Boot(const BootOptions &options);

// Stops the kernel: flushes the registry, stops system threads and reports pool blocks
// still allocated, by tag. Returns the number of leaked blocks.
SIZE_T Shutdown();

// A pool tag from its four characters as they appear in memory ("Proc" is 'corP').
constexpr ULONG MakePoolTag(const char (&text)[5]) {
    return (ULONG)(UCHAR)text[0] | (ULONG)(UCHAR)text[1] << 8 | (ULONG)(UCHAR)text[2] << 16 |
           (ULONG)(UCHAR)text[3] << 24;
}

// --- pool accounting and failure injection, for tests ---

struct PoolTagUsage {
    SIZE_T Bytes = 0;          // outstanding
    SIZE_T Blocks = 0;         // outstanding
    ULONGLONG Allocations = 0; // since load, successful
};

// Outstanding pool of one tag (as the driver writes it, e.g. 'kdvT').
PoolTagUsage QueryPoolTag(ULONG tag);
// Outstanding blocks over every tag.
SIZE_T PoolBlocksOutstanding();
// Prints one line per tag still holding blocks ("pool leak: tag 'Tvdk' 2 blocks 96 bytes")
// to stderr and returns the number of blocks.
SIZE_T ReportPoolLeaks();

// Allocation fails (returns NULL) when the predicate says so; it runs under the pool lock
// and must not allocate pool. An empty function clears it.
using PoolFailurePredicate = std::function<bool(POOL_TYPE poolType, SIZE_T bytes, ULONG tag)>;
void SetPoolFailurePredicate(PoolFailurePredicate predicate);
// Fails the n-th allocation from now (1 is the next one), optionally only of one tag
// (0 counts every tag). 0 clears it.
void FailPoolAllocationAfter(ULONG n, ULONG tag = 0);

// --- threads ---

// Marks the calling thread as a thread of a user process: it stops counting as a system
// thread and its previous mode becomes UserMode. User APCs reach it in alertable
// UserMode waits, as they reach any thread.
void BecomeUserThread();
// The threads waiting in KeRemoveQueue on the queue now: tests wait for a worker to have
// reached its wait instead of sleeping for it.
ULONG QueueWaiters(PRKQUEUE queue);
// How long the calling thread spins in its next KeRemoveQueue wait before it sleeps, as
// learnt from its waits so far (the most for a thread that never waited).
std::chrono::nanoseconds QueueSpin();

// --- identities: logon sessions, tokens and user processes ---
// The host gives each (Linux user, session) pair one logon session; tests do the same.

struct LogonIdentity {
    ULONG Uid = 0;
    ULONG SessionId = 0;
    bool Administrator = false; // the token holds BUILTIN\Administrators
};

// The live logon session of (Uid, SessionId), made on first use (a later call with the
// same pair returns the same LUID). SYSTEM's session 0x3E7 always exists.
NTSTATUS CreateLogonSession(const LogonIdentity &identity, LUID *logonId);
// Ends a logon session: it makes no more tokens, and when its last token is gone (at
// once when none is left) the registered termination routines run once, if the session
// was marked for them.
NTSTATUS EndLogonSession(const LUID &logonId);
// The SID of a Linux user: S-1-5-21-<three words of /etc/machine-id>-<uid + 1000>.
NTSTATUS BuildUserSid(ULONG uid, PSID sid, ULONG sidLength);
// The Linux user whose SID (as BuildUserSid makes it) sid is; false for any other SID.
bool UserSidUid(PSID sid, ULONG *uid);
// A referenced token of the logon session: primary, or impersonation at a level.
NTSTATUS CreateLogonToken(const LUID &logonId, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level,
                          PACCESS_TOKEN *token);
// A referenced user process of the logon session, with its primary token.
NTSTATUS CreateUserProcess(const LUID &logonId, PEPROCESS *process);
// The process serves a client whose files are made with this creation mask (its umask):
// host files created for the process's requests honour it.
void SetProcessCreationMask(PEPROCESS process, ULONG mask);
// The calling thread runs as a thread of the process (previous mode UserMode, as
// BecomeUserThread) until LeaveUserProcess puts it back in the System process.
NTSTATUS EnterUserProcess(PEPROCESS process);
void LeaveUserProcess();
// Called on a stand-in thread for each user APC queued to it, once the APC's kernel
// routine ran: the normal routine and its arguments, for the thread it stands for.
using UserApcForwarder = void (*)(PVOID context, PKNORMAL_ROUTINE routine, PVOID normalContext, PVOID argument1,
                                  PVOID argument2);
// A stand-in thread: a kernel thread that lives in process as one of its threads, for a
// thread of the process's client in another address space (a socket client, a program
// that reaches the kernel through a transport). A driver given a handle of it finds a
// thread of the caller's process; the user APCs queued to it run their kernel routine
// here, and their normal routine, an address of the client, goes to forward instead of
// being called. Returns a referenced thread, already waiting in the process.
NTSTATUS CreateStandInThread(PEPROCESS process, UserApcForwarder forward, PVOID context, PETHREAD *thread);
// Ends the stand-in (APCs still queued go to their rundown routines), waits for it and
// drops the reference; forward is not called once this returns.
void EndStandInThread(PETHREAD thread);
// The process's client is gone: every handle it holds closes now, which cancels the
// requests still pending on them, as Windows does when a process ends. Threads still
// inside it find its handles gone; the object, signaled from then on as an ended process
// is, lives on while it is referenced.
void EndUserProcess(PEPROCESS process);

// --- devices as files, volumes as folders (the machine's drives) ---

// The names ("\Device\...") of the named disk devices, oldest first.
std::vector<std::u16string> DiskDeviceNames();

// Where the machine shows the kernel's devices and volumes to Linux: Devices/NAME is the
// device "\Device\NAME" as a file, which the machine serves; Drives/X is the file system of
// the volume with drive letter X.
struct DriveFolders {
    std::string Devices;
    std::string Drives;
};
// Lazily unmounts whatever is still mounted at or below either folder: what a machine that
// was killed left behind.
void ClearDriveMounts(const DriveFolders &folders);
// From now on, every volume the file-system stand-in mounts while it has a drive letter is
// also mounted at Drives/X by the packaged driver for its file system, over its device file.
void EnableDrives(const DriveFolders &folders);
// The system goes down: every drive flushes and unmounts (lazily where files stay open),
// and no volume mounts a drive again.
void UnmountAllDrives();
// The system goes to sleep: every drive writes what it holds to its device.
void FlushAllDrives();

} // namespace tvnt
