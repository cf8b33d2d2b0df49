/*
 * Leads events back to a thread of this process through a cookie. A registration passes through
 * two maps under one lock: TranslateRegistration parks it in Pending before the record is sent,
 * and CommitRegistration, given the rewritten record after acceptance, moves it to ByCookie, or
 * erases the thread's entry there if the routine is 0. DeliverRegisteredEvent looks in ByCookie
 * first, then in Pending, and queues the APC after letting go of the lock.
 */
#include "device_registry.h"

#include <cstring>
#include <map>

#include "protocol/control_codes.h"
#include "protocol/records.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

struct Registration {
    // Weak, so that a registration does not keep a finished thread's object alive; delivery then
    // finds no target and drops the event.
    std::weak_ptr<ThreadObject> Thread;
    ULONGLONG Routine = 0;
};

struct Registrations {
    std::mutex Lock;
    std::map<ULONGLONG, Registration> ByCookie;
    std::map<ULONGLONG, Registration> Pending; // sent, not yet accepted
};

Registrations &State()
{
    static Registrations *state = new Registrations;
    return *state;
}

} // namespace

bool TranslateRegistration(void *record, ULONG length)
{
    if (length != sizeof(TvRegisterClientRequest))
        return true; // the engine refuses the length itself
    TvRegisterClientRequest request;
    std::memcpy(&request, record, sizeof(request));
    auto thread = ReferenceHandleAs<ThreadObject>((HANDLE)(ULONG_PTR)request.Thread, ObjectKind::Thread);
    if (!thread)
        return false;
    ULONGLONG cookie = thread->Id;
    {
        Registrations &state = State();
        std::lock_guard lock(state.Lock);
        // Must be stored before the record leaves, since an event may arrive ahead of the reply. A
        // second request for the same thread replaces one still pending.
        state.Pending[cookie] = Registration{thread, request.ApcRoutine};
    }
    request.Thread = cookie;
    std::memcpy(record, &request, sizeof(request));
    return true;
}

void CommitRegistration(const void *record, ULONG length)
{
    if (length != sizeof(TvRegisterClientRequest))
        return;
    TvRegisterClientRequest request;
    std::memcpy(&request, record, sizeof(request));
    Registrations &state = State();
    std::lock_guard lock(state.Lock);
    // The record must have been through TranslateRegistration: Thread holds the cookie here, not a
    // handle.
    auto pending = state.Pending.find(request.Thread);
    if (pending == state.Pending.end())
        return;
    if (request.ApcRoutine)
        state.ByCookie[request.Thread] = pending->second;
    else
        state.ByCookie.erase(request.Thread);
    state.Pending.erase(pending);
}

void DeliverRegisteredEvent(ULONGLONG thread, ULONGLONG argument1, ULONGLONG argument2, ULONGLONG argument3)
{
    Registration registration;
    {
        Registrations &state = State();
        std::lock_guard lock(state.Lock);
        // The kernel may post before the reply to the registration has reached its caller.
        auto it = state.ByCookie.find(thread);
        if (it != state.ByCookie.end()) {
            registration = it->second;
        } else if (auto pending = state.Pending.find(thread); pending != state.Pending.end()) {
            registration = pending->second;
        } else {
            return;
        }
    }
    std::shared_ptr<ThreadObject> target = registration.Thread.lock();
    if (!target || !registration.Routine)
        return;
    // Only a routine this process registered is ever called: the frame names the thread,
    // never the address.
    auto routine = (PPS_APC_ROUTINE)(ULONG_PTR)registration.Routine;
    QueueThreadApc(target, [routine, argument1, argument2, argument3] {
        routine((PVOID)(ULONG_PTR)argument1, (PVOID)(ULONG_PTR)argument2, (PVOID)(ULONG_PTR)argument3);
    });
}

} // namespace tvwin32
