// Thread priority and affinity: recorded as the driver set them and applied to the Linux
// thread where Linux allows. Raising a nice value back needs privileges most runs lack;
// a refusal leaves the recorded value standing and is not an error.
#include <sched.h>
#include <sys/resource.h>

#include "internal/ke.h"

namespace tvnt::internal {
namespace {

// Priority 8 is a normal thread; below it nices up to 19, above it asks for less.
int NiceFor(KPRIORITY priority) {
    if (priority >= LOW_REALTIME_PRIORITY)
        return -10;
    if (priority >= 8)
        return priority > 8 ? -(priority - 8) : 0;
    return (8 - priority) * 19 / 8;
}

// Processor n of group g is Linux CPU 64 * g + n.
bool ToCpuSet(const GROUP_AFFINITY &affinity, cpu_set_t *set) {
    CPU_ZERO(set);
    bool any = false;
    for (int bit = 0; bit < 64; bit++) {
        int cpu = affinity.Group * 64 + bit;
        if ((affinity.Mask >> bit & 1) && cpu < CPU_SETSIZE) {
            CPU_SET(cpu, set);
            any = true;
        }
    }
    return any;
}

GROUP_AFFINITY AllProcessors() {
    GROUP_AFFINITY all{};
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < 64; cpu++)
            if (CPU_ISSET(cpu, &set))
                all.Mask |= (KAFFINITY)1 << cpu;
    return all;
}

const GROUP_AFFINITY &ProcessAffinity() {
    static const GROUP_AFFINITY all = AllProcessors();
    return all;
}

GROUP_AFFINITY Recorded(PKTHREAD thread) {
    return thread->Affinity.Mask != 0 ? thread->Affinity : ProcessAffinity();
}

void SetAffinity(PKTHREAD thread, const GROUP_AFFINITY &affinity) {
    thread->Affinity = affinity;
    KiApplyThreadAffinity(thread);
}

} // namespace

void KiApplyThreadPriority(PKTHREAD thread) {
    if (thread->Tid != 0)
        setpriority(PRIO_PROCESS, (id_t)thread->Tid, NiceFor(thread->Priority));
}

void KiApplyThreadAffinity(PKTHREAD thread) {
    cpu_set_t set;
    if (thread->Tid != 0 && thread->Affinity.Mask != 0 && ToCpuSet(thread->Affinity, &set))
        sched_setaffinity(thread->Tid, sizeof set, &set);
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
    KPRIORITY old = Thread->Priority;
    if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY)
        return old;
    Thread->Priority = Priority;
    KiApplyThreadPriority(Thread);
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
    return Thread->Priority;
}

VOID KeSetSystemGroupAffinityThread(PGROUP_AFFINITY Affinity, PGROUP_AFFINITY PreviousAffinity) {
    PKTHREAD thread = KiCurrentThread();
    if (PreviousAffinity != nullptr)
        *PreviousAffinity = Recorded(thread);
    SetAffinity(thread, *Affinity);
}

VOID KeRevertToUserGroupAffinityThread(PGROUP_AFFINITY PreviousAffinity) {
    SetAffinity(KiCurrentThread(), *PreviousAffinity);
}

KAFFINITY KeSetSystemAffinityThreadEx(KAFFINITY Affinity) {
    PKTHREAD thread = KiCurrentThread();
    GROUP_AFFINITY previous = Recorded(thread);
    GROUP_AFFINITY next{};
    next.Mask = Affinity;
    SetAffinity(thread, next);
    return previous.Group == 0 ? previous.Mask : 0;
}

VOID KeRevertToUserAffinityThreadEx(KAFFINITY Affinity) {
    GROUP_AFFINITY next{};
    next.Mask = Affinity != 0 ? Affinity : ProcessAffinity().Mask;
    SetAffinity(KiCurrentThread(), next);
}

} // extern "C"
