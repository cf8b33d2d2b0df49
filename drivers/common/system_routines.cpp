/*
 * Resolves optional kernel exports by name into one global table. The entries are gathered in a
 * local copy and stored at the end by a plain structure assignment, which is not atomic, so no
 * other thread may be reading the table meanwhile.
 */
#include "system_routines.h"

PxSystemRoutineTable PxSystemRoutines;

namespace {

// Gives null when the running kernel does not export the name. The cast is unchecked, so T must
// match the routine's real signature.
template <typename T> T Lookup(const WCHAR *name) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    return reinterpret_cast<T>(MmGetSystemRoutineAddress(&text));
}

} // namespace

VOID PxInitSystemRoutines() {
    PxSystemRoutineTable found = {};
    found.ReferenceWithTag = Lookup<PX_REFERENCE_WITH_TAG>(u"ObfReferenceObjectWithTag");
    found.DereferenceWithTag = Lookup<PX_REFERENCE_WITH_TAG>(u"ObfDereferenceObjectWithTag");
    found.ReferenceByHandleWithTag = Lookup<PX_REFERENCE_BY_HANDLE_WITH_TAG>(u"ObReferenceObjectByHandleWithTag");
    // A tagged reference must be dropped with the tagged routine: the set is used only whole.
    if (found.ReferenceWithTag == nullptr || found.DereferenceWithTag == nullptr ||
        found.ReferenceByHandleWithTag == nullptr) {
        found.ReferenceWithTag = nullptr;
        found.DereferenceWithTag = nullptr;
        found.ReferenceByHandleWithTag = nullptr;
    }
    found.AreAllApcsDisabled = Lookup<PX_ARE_ALL_APCS_DISABLED>(u"KeAreAllApcsDisabled");
    found.FlushBuffersFile = Lookup<PX_FLUSH_BUFFERS_FILE>(u"ZwFlushBuffersFile");
    PxSystemRoutines = found;
}
