// Critical sections: a re-entrant mutex living in the section's own storage.
#include <mutex>
#include <new>

#include "synchapi.h"

namespace {
// Implements the Win32 critical section calls with a std::recursive_mutex built inside the
// caller's structure, so InitializeCriticalSection must run before the other calls and
// DeleteCriticalSection last; the mutex has to fit there.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

// std::launder is needed because the mutex was made by placement new in raw storage.
std::recursive_mutex &MutexOf(LPCRITICAL_SECTION section) {
    return *std::launder(reinterpret_cast<std::recursive_mutex *>(section->Storage));
}
} // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->Storage) std::recursive_mutex;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    MutexOf(lpCriticalSection).lock();
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return MutexOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    MutexOf(lpCriticalSection).unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Ends the mutex without freeing memory, since the storage belongs to the caller.
    MutexOf(lpCriticalSection).~recursive_mutex();
}
