// Logon sessions: one per live (user, session) pair, each counting its tokens, and the
// routines drivers register to hear that a session is over.
//
// A session ends in two steps: the host ends it (EndLogonSession: no new tokens), and
// its last token goes. Then, if a driver marked the session, every registered routine
// runs once with its LUID: at once in EndLogonSession when no token is left, else on a
// system work item queued by the last token's deletion (which may happen anywhere, with
// locks held, so the routines never run inside it). SYSTEM's session never ends.
#include "se/logon_session.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

using namespace tvnt::internal;

namespace {

struct Session {
    tvnt::LogonIdentity Identity;
    ULONG Tokens = 0;
    bool Ended = false;
    bool Marked = false;
};

struct Table {
    std::mutex Lock;
    std::map<ULONGLONG, Session> Sessions;
    std::vector<PSE_LOGON_SESSION_TERMINATED_ROUTINE> Routines;
};

Table &Sessions() {
    static Table *table = new Table; // outlives every token
    return *table;
}

ULONGLONG Key(const LUID &id) {
    return (ULONGLONG)(ULONG)id.HighPart << 32 | id.LowPart;
}

void RunRoutines(LUID id) {
    std::vector<PSE_LOGON_SESSION_TERMINATED_ROUTINE> routines;
    {
        std::lock_guard lock(Sessions().Lock);
        routines = Sessions().Routines;
    }
    for (PSE_LOGON_SESSION_TERMINATED_ROUTINE routine : routines)
        routine(&id);
}

struct Notification {
    WORK_QUEUE_ITEM Item;
    LUID Id;
};

VOID NotifyWorker(PVOID context) {
    auto *notification = static_cast<Notification *>(context);
    LUID id = notification->Id;
    delete notification;
    RunRoutines(id);
}

} // namespace

namespace tvnt::internal {

NTSTATUS SeReferenceLogonSession(const LUID &logonId, LogonIdentity *identity) {
    Table &table = Sessions();
    std::lock_guard lock(table.Lock);
    auto found = table.Sessions.find(Key(logonId));
    if (found == table.Sessions.end() || found->second.Ended)
        return STATUS_NO_SUCH_LOGON_SESSION;
    found->second.Tokens++;
    *identity = found->second.Identity;
    return STATUS_SUCCESS;
}

void SeDereferenceLogonSession(const LUID &logonId) {
    bool notify = false;
    {
        Table &table = Sessions();
        std::lock_guard lock(table.Lock);
        auto found = table.Sessions.find(Key(logonId));
        if (found == table.Sessions.end())
            return;
        if (--found->second.Tokens == 0 && found->second.Ended) {
            notify = found->second.Marked;
            table.Sessions.erase(found);
        }
    }
    if (notify) {
        auto *notification = new Notification{{}, logonId};
        ExInitializeWorkItem(&notification->Item, NotifyWorker, notification);
        ExQueueWorkItem(&notification->Item, DelayedWorkQueue);
    }
}

} // namespace tvnt::internal

NTSTATUS tvnt::CreateLogonSession(const LogonIdentity &identity, LUID *logonId) {
    if (logonId == nullptr)
        return STATUS_INVALID_PARAMETER;
    Table &table = Sessions();
    std::lock_guard lock(table.Lock);
    for (auto &[key, session] : table.Sessions) {
        if (!session.Ended && session.Identity.Uid == identity.Uid &&
            session.Identity.SessionId == identity.SessionId) {
            logonId->LowPart = (ULONG)key;
            logonId->HighPart = (LONG)(key >> 32);
            return STATUS_SUCCESS;
        }
    }
    ZwAllocateLocallyUniqueId(logonId);
    table.Sessions[Key(*logonId)].Identity = identity;
    return STATUS_SUCCESS;
}

NTSTATUS tvnt::EndLogonSession(const LUID &logonId) {
    bool notify = false;
    {
        Table &table = Sessions();
        std::lock_guard lock(table.Lock);
        auto found = table.Sessions.find(Key(logonId));
        if (found == table.Sessions.end() || found->second.Ended)
            return STATUS_NO_SUCH_LOGON_SESSION;
        found->second.Ended = true;
        if (found->second.Tokens == 0) {
            notify = found->second.Marked;
            table.Sessions.erase(found);
        }
    }
    if (notify)
        RunRoutines(logonId);
    return STATUS_SUCCESS;
}

extern "C" {

NTSTATUS SeRegisterLogonSessionTerminatedRoutine(PSE_LOGON_SESSION_TERMINATED_ROUTINE CallbackRoutine) {
    if (CallbackRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    Table &table = Sessions();
    std::lock_guard lock(table.Lock);
    table.Routines.push_back(CallbackRoutine);
    return STATUS_SUCCESS;
}

NTSTATUS SeUnregisterLogonSessionTerminatedRoutine(PSE_LOGON_SESSION_TERMINATED_ROUTINE CallbackRoutine) {
    if (CallbackRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    Table &table = Sessions();
    std::lock_guard lock(table.Lock);
    auto found = std::find(table.Routines.begin(), table.Routines.end(), CallbackRoutine);
    if (found == table.Routines.end())
        return STATUS_NOT_FOUND;
    table.Routines.erase(found);
    return STATUS_SUCCESS;
}

NTSTATUS SeMarkLogonSessionForTerminationNotification(PLUID LogonId) {
    if (LogonId == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (IsSystemLogon(*LogonId))
        return STATUS_SUCCESS; // never ends
    Table &table = Sessions();
    std::lock_guard lock(table.Lock);
    auto found = table.Sessions.find(Key(*LogonId));
    if (found == table.Sessions.end())
        return STATUS_NO_SUCH_LOGON_SESSION;
    found->second.Marked = true;
    return STATUS_SUCCESS;
}

} // extern "C"
