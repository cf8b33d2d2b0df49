// Thread priority and affinity: recorded as the driver set them and applied to the Linux
// thread where Linux allows. Raising a nice value back needs privileges most runs lack;
// a refusal leaves the recorded value standing and is not an error.
#include <sched.h>
#include <sys/resource.h>

#include "internal/ke.h"
#include "sys/topology.h"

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

// Processor n of group g is the topology's processor GroupBase[g] + n, which runs on the Linux
// CPU it was read from; processors the boot options made up have none and pin nothing.
bool ToCpuSet(const GROUP_AFFINITY &affinity, cpu_set_t *set) {
    const SysTopology &topology = SysGetTopology();
    CPU_ZERO(set);
    if (affinity.Group >= topology.GroupBase.size())
        return false;
    bool any = false;
    for (int bit = 0; bit < 64; bit++) {
        size_t index = topology.GroupBase[affinity.Group] + (size_t)bit;
        if (!(affinity.Mask >> bit & 1) || index >= topology.Processors.size())
            continue;
        const SysProcessor &processor = topology.Processors[index];
        if (processor.Info.Group != affinity.Group || processor.LinuxCpu < 0 || processor.LinuxCpu >= CPU_SETSIZE)
            continue;
        CPU_SET(processor.LinuxCpu, set);
        any = true;
    }
    return any;
}

// Every processor of the first group: a thread's affinity before a driver set one.
GROUP_AFFINITY ProcessAffinity() {
    GROUP_AFFINITY all{};
    for (const SysProcessor &processor : SysGetTopology().Processors)
        if (processor.Info.Group == 0)
            all.Mask |= (KAFFINITY)1 << processor.Info.Number;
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
